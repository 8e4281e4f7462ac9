// A stand-in host for the supervisor's tests under wine, where no Windows
// node is at hand: copied in as node.exe, it is started as the host would be
// (the script path as its one argument). It finds its home and port as the
// real host does (LARK_HOST_DIR, "port" in config.json), records what it was
// given in seen-<pid>.txt, listens on 127.0.0.1 and writes admin.token once
// the first connection came in.

#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  const char* home_var = std::getenv("LARK_HOST_DIR");
  if (!home_var) return 3;
  const std::string home = home_var;

  int port = 7421;
  std::ifstream config(home + "\\config.json");
  std::stringstream text;
  text << config.rdbuf();
  std::smatch m;
  const std::string json = text.str();
  if (std::regex_search(json, m, std::regex("\"port\"\\s*:\\s*(\\d+)"))) port = std::atoi(m[1].str().c_str());

  const std::string pid = std::to_string(GetCurrentProcessId());
  {
    std::ofstream seen(home + "\\seen-" + pid + ".txt", std::ios::binary);
    const char* key = std::getenv("LARK_SECRET_KEY");
    seen << "secret=" << (key ? key : "") << "\n";
    seen << "console_window=" << (GetConsoleWindow() ? "yes" : "no") << "\n";
    for (int i = 1; i < argc; ++i) seen << "arg=" << argv[i] << "\n";
  }

  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 4;
  SOCKET server = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(static_cast<u_short>(port));
  if (::bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(server, 16) != 0) return 5;
  bool token_written = false;
  for (;;) {
    SOCKET client = ::accept(server, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    closesocket(client);
    if (!token_written) {
      std::ofstream(home + "\\admin.token", std::ios::binary) << "token-" << pid << "\r\n";
      token_written = true;
    }
  }
}
