#pragma once
// An Engine of a test's own with its "comm" group started: the web server
// with the web API's routes on a loopback port, the TCP and OSC listeners
// on loopback ports too, and a Videos folder inside the sandbox. Requests go
// through curl, as a front end's would.

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/comm.h"
#include "foundation/group.h"
#include "network/http/server.h"
#include "support/engine_sandbox.h"
#include "support/net_tool.h"

namespace corvane::test {

// A path or text as a query value: letters, digits and "/._-" as they are,
// every other byte %XX.
inline std::string urlEncode(const std::string& text)
{
    std::string out;
    for (const unsigned char ch : text)
        out += std::isalnum(ch) || ch == '/' || ch == '.' || ch == '-' || ch == '_' ? std::string(1, static_cast<char>(ch))
                                                                                     : fmt::format("%{:02X}", ch);
    return out;
}

struct ApiReply {
    int status = 0;
    std::string type; // Content-Type
    std::string body;
};

class ApiEngine {
public:
    ApiEngine() : e("engine", box.work, box.documents)
    {
        e.videosFolder = box.root / "Videos";
        e.picturesFolder = box.root / "Pictures";
        e.musicFolder = box.root / "Music";
        for (const auto& f : {e.videosFolder, e.picturesFolder, e.musicFolder})
            std::filesystem::create_directories(f);
        e.addChild<Group>("comm");
        port = freePort();
        getConfig(&e)->getComm()->setValues({{"url", fmt::format("127.0.0.1:{}", port)},
                                            {"tcp-listen", fmt::format("127.0.0.1:{}", freePort())},
                                            {"osc-listen", fmt::format("127.0.0.1:{}", freePort("127.0.0.1", true))}});
        e.running.store(1);
    }
    // The Engine's destructor changes the tree without the render lock, so
    // the server's workers end before it runs.
    ~ApiEngine()
    {
        if (auto* s = e.findByPath<eth::http::Server>("comm.http-server"))
            s->stop();
        e.stop_comm();
    }
    ApiEngine(const ApiEngine&) = delete;
    ApiEngine& operator=(const ApiEngine&) = delete;

    bool start() { return e.start_comm(); }

    std::string url(const std::string& target) const { return fmt::format("http://127.0.0.1:{}/{}", port, target); }

    // Any method; body sent as it is when not empty (or when forceBody).
    ApiReply request(const std::string& method, const std::string& target, const std::string& body = {},
                     bool withBody = false, const std::vector<std::string>& extra = {}) const
    {
        // --globoff: virtual paths such as "$[zsys]" hold brackets.
        std::vector<std::string> argv{kCurl, "-s", "--globoff", "--max-time", "20", "-w", "\n%{content_type}\n%{http_code}", "-X", method};
        if (withBody || !body.empty()) {
            // As the front end posts: JSON text, not a form.
            argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(url(target));
        const ToolResult r = runTool(argv);
        ApiReply reply;
        const size_t nl = r.out.rfind('\n');
        const size_t nl2 = nl == std::string::npos || nl == 0 ? std::string::npos : r.out.rfind('\n', nl - 1);
        if (nl2 != std::string::npos) {
            reply.body = r.out.substr(0, nl2);
            reply.type = r.out.substr(nl2 + 1, nl - nl2 - 1);
            reply.status = std::atoi(r.out.c_str() + nl + 1);
        }
        return reply;
    }
    ApiReply get(const std::string& target) const { return request("GET", target); }
    ApiReply post(const std::string& target, const std::string& body) const
    {
        return request("POST", target, body, true);
    }

    EngineSandbox box;
    Engine e;
    int port = 0;
};

} // namespace corvane::test
