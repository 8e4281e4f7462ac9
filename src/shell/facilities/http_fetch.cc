#include "shell/facilities/http_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/bridge_args.h"

namespace lark::facilities {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

constexpr int kMaxRedirects = 20;

void global_init() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string url_part(CURLU* u, CURLUPart part) {
  char* p = nullptr;
  if (curl_url_get(u, part, &p, 0) != CURLUE_OK || !p) return {};
  std::string s(p);
  curl_free(p);
  return s;
}

// The parsed address, or nothing when it is outside the scope.
Url scoped_url(CURLU* parsed) {
  if (lower(url_part(parsed, CURLUPART_SCHEME)) != "http") return nullptr;
  const std::string host = lower(url_part(parsed, CURLUPART_HOST));
  if (host != "127.0.0.1" && host != "localhost") return nullptr;
  // Credentials in the address are never sent anywhere.
  char* user = nullptr;
  if (curl_url_get(parsed, CURLUPART_USER, &user, 0) == CURLUE_OK) {
    curl_free(user);
    return nullptr;
  }
  return Url(curl_url_dup(parsed));
}

Url parse_in_scope(const std::string& url) {
  Url u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return nullptr;
  return scoped_url(u.get());
}

bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool is_token(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

struct Collected {
  long status = 0;
  std::string status_text;
  HeaderList headers;
  std::string body;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<Collected*>(user)->body.append(data, size * n);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* c = static_cast<Collected*>(user);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response begins (after 100 Continue or a redirect): start over.
    c->headers.clear();
    c->status_text.clear();
    auto first = line.find(' ');
    auto second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    if (second != std::string::npos) c->status_text = line.substr(second + 1);
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return size * n;
  std::string value = line.substr(colon + 1);
  auto start = value.find_first_not_of(" \t");
  value = start == std::string::npos ? std::string() : value.substr(start);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  c->headers.emplace_back(lower(line.substr(0, colon)), value);
  return size * n;
}

std::string origin_of(CURLU* u) {
  std::string port = url_part(u, CURLUPART_PORT);
  return "http://" + url_part(u, CURLUPART_HOST) + (port.empty() ? "" : ":" + port);
}

}  // namespace

bool valid_header(const std::string& name, const std::string& value) {
  if (!is_token(name)) return false;
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

Result<std::string> check_fetch_scope(const std::string& url) {
  Url u = parse_in_scope(url);
  if (!u) return fail(kOutOfScope);
  return url_part(u.get(), CURLUPART_URL);
}

Result<FetchRequest> fetch_request_from(const Json& args) {
  constexpr const char* op = "http:fetch";
  FetchRequest r;
  auto url = text_arg(args, op, "url");
  if (!url) return fail(url.error());
  r.url = url.value();
  auto method = optional_text_arg(args, op, "method");
  if (!method) return fail(method.error());
  if (method.value()) {
    r.method = *method.value();
    for (char& c : r.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!is_token(r.method)) return fail(argument_failure(op, "method", "not an HTTP method"));
  }
  auto headers = pair_list_arg(args, op, "headers");
  if (!headers) return fail(headers.error());
  r.headers = std::move(headers).value();
  auto body = optional_text_arg(args, op, "body");
  if (!body) return fail(body.error());
  if (body.value()) {
    r.has_body = true;
    r.body = std::move(*body.value());
  }
  return r;
}

Result<FetchResponse> http_fetch(const FetchRequest& request) {
  global_init();
  Url url = parse_in_scope(request.url);
  if (!url) return fail(kOutOfScope);
  for (const auto& [name, value] : request.headers) {
    if (!valid_header(name, value)) return fail("This request can't be sent: a header name or value is not allowed.");
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("Couldn't prepare the request.");
  CURL* c = easy.get();

  std::string method = request.method;
  bool send_body = request.has_body;
  for (int hop = 0;; ++hop) {
    curl_easy_reset(c);
    std::unique_ptr<curl_slist, ListDeleter> list;
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
      if (lower(name) == "content-type") has_content_type = true;
      list.reset(curl_slist_append(list.release(), (name + ": " + value).c_str()));
    }
    if (send_body && !has_content_type) {
      list.reset(curl_slist_append(list.release(), "Content-Type: text/plain;charset=UTF-8"));
    }
    // No "Expect: 100-continue" round trip for large bodies.
    list.reset(curl_slist_append(list.release(), "Expect:"));

    Collected got;
    curl_easy_setopt(c, CURLOPT_CURLU, url.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &got);
    if (method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (send_body) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) return fail("Couldn't reach " + origin_of(url.get()) + ": " + curl_easy_strerror(rc) + ".");
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &got.status);

    const bool redirect = got.status == 301 || got.status == 302 || got.status == 303 || got.status == 307 ||
                          got.status == 308;
    auto location = std::find_if(got.headers.begin(), got.headers.end(), [](const auto& h) { return h.first == "location"; });
    if (redirect && location != got.headers.end()) {
      if (hop + 1 >= kMaxRedirects) return fail("The host redirected this request too many times.");
      Url next(curl_url_dup(url.get()));
      if (curl_url_set(next.get(), CURLUPART_URL, location->second.c_str(), 0) != CURLUE_OK) {
        return fail("The host redirected this request to an address that can't be read.");
      }
      Url scoped = scoped_url(next.get());
      if (!scoped) return fail(kOutOfScope);
      url = std::move(scoped);
      // As browsers do: 303 always, and 301/302 after a POST, continue as GET.
      if ((got.status == 303 && method != "HEAD") || ((got.status == 301 || got.status == 302) && method == "POST")) {
        method = "GET";
        send_body = false;
      }
      continue;
    }

    FetchResponse r;
    r.status = got.status;
    r.status_text = std::move(got.status_text);
    r.url = url_part(url.get(), CURLUPART_URL);
    r.headers = std::move(got.headers);
    r.body = std::move(got.body);
    return r;
  }
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned cp = 0;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (d & 0x3F);
    }
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
      ok = false;
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

Json fetch_response_json(const FetchResponse& r) {
  Json headers = Json::array();
  for (const auto& [name, value] : r.headers) headers.push_back(Json::array({to_valid_utf8(name), to_valid_utf8(value)}));
  return Json{{"status", r.status},
              {"statusText", to_valid_utf8(r.status_text)},
              {"url", to_valid_utf8(r.url)},
              {"headers", std::move(headers)},
              {"body", to_valid_utf8(r.body)}};
}

}  // namespace lark::facilities
