/*
 * Exposes the build-supplied macro values; automation_compiled treats any nonzero
 * LARK_AUTOMATION_VALUE as true.
 */
#include "shell/config.h"

namespace lark::config {

std::string_view dev_url() { return LARK_DEV_URL_VALUE; }
std::string_view update_endpoint() { return LARK_UPDATE_ENDPOINT_VALUE; }
std::string_view update_pubkey() { return LARK_UPDATE_PUBKEY_VALUE; }
bool automation_compiled() { return LARK_AUTOMATION_VALUE != 0; }

}  // namespace lark::config
