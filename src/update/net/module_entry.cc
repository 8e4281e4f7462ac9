// The entry point of the network module: the shell opens the module at the
// first update request and calls this once for its client.

#include "update/net/release_http.h"

extern "C" __attribute__((visibility("default"))) lark::platform::HttpClient* lark_net_release_http_client() {
  return lark::update::make_release_http_client(lark::update::built_in_transport()).release();
}
