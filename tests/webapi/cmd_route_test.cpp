// The web API's dispatch and the read-only queries of GET "cmd", against a
// real web server on 127.0.0.1 with curl and python3-websockets: route
// keys, bodies, static files that shadow routes, the WebSocket paths, the
// completion lists, the communication summary, the configuration, the
// About page and the image and media-information requests behind the path
// policy.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api_engine.h"
#include "engine/control/tcp_cmd_server.h"
#include "foundation/config/audio.h"
#include "foundation/config/startup.h"
#include "foundation/config/system.h"
#include "foundation/config/video.h"
#include "foundation/nkx/jpath.h"
#include "network/eth/instance.h"
#include "project/project.h"
#include "project/timeline.h"
#include "support/movie_fixtures.h"
#include "support/net_tool.h"
#include "support/scratch_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ApiEngine;
using test::EngineSandbox;

// Parses text as JSON and records a test failure with the text when it does not parse; the value
// then returned is whatever parse left in j.
json parsed(const std::string& text)
{
    json j;
    EXPECT_TRUE(nkx::jpath::parse(text, j)) << text;
    return j;
}

// Opens a WebSocket on each path and prints the first text it receives,
// or the handshake's failure.
const char* kFirstFrame = R"PY(
import asyncio, sys, websockets
async def one(uri):
    try:
        async with websockets.connect(uri, max_size=None) as ws:
            m = await asyncio.wait_for(ws.recv(), 10)
            return "frame " + (m if isinstance(m, str) else "binary")[:40]
    except websockets.InvalidStatusCode as e:
        return "status %d" % e.status_code
    except Exception as e:
        return "error " + type(e).__name__
async def main():
    for uri in sys.argv[1:]:
        print(await one(uri), flush=True)
asyncio.run(main())
)PY";

TEST(CmdRoute, DispatchTable)
{
    ApiEngine api;
    ASSERT_TRUE(api.start());
    struct Case {
        const char* name;
        const char* method;
        const char* target;
        const char* body;
        bool withBody;
        int status;
        const char* reply; // nullptr: not compared
    };
    // Targets match exactly and case-sensitively, with no trailing slash. GET cmd answers 400 with
    // body null for a missing or unknown req. POST cmd answers 400 only for an empty or non-JSON
    // body, and 200 for an unknown or absent req. Other methods find no route.
    const Case cases[] = {
        {"GET cmd info", "GET", "cmd?req=info", "", false, 200, nullptr},
        {"trailing slash finds no route", "GET", "cmd/?req=info", "", false, 404, ""},
        {"argument names are case-sensitive", "GET", "cmd?Req=info", "", false, 400, "null"},
        {"no req", "GET", "cmd", "", false, 400, "null"},
        {"unknown req", "GET", "cmd?req=nothing", "", false, 400, "null"},
        {"req compared exactly", "GET", "cmd?req=INFO", "", false, 400, "null"},
        {"POST cmd empty body", "POST", "cmd", "", true, 400, ""},
        {"POST cmd broken JSON", "POST", "cmd", "{", true, 400, ""},
        {"POST cmd unknown req", "POST", "cmd", R"({"req": "nothing"})", true, 200, ""},
        {"POST cmd no req", "POST", "cmd", "[1, 2]", true, 200, ""},
        {"PUT cmd", "PUT", "cmd", R"({"req": "close-corvane"})", true, 404, ""},
        {"DELETE cmd", "DELETE", "cmd", "", false, 404, ""},
        {"GET perf without WebSocket", "GET", "perf?req=anything", "", false, 400, "null"},
        {"POST perf object", "POST", "perf", "{}", true, 501, ""},
        {"POST perf not JSON", "POST", "perf", "perf", true, 400, ""},
        {"Cmd is not cmd", "GET", "Cmd?req=info", "", false, 404, ""},
    };
    for (const Case& c : cases) {
        // withBody sends the body even when it is empty, which is how the empty-body POST gets a
        // JSON Content-Type with zero bytes.
        const test::ApiReply r = api.request(c.method, c.target, c.body, c.withBody);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.reply != nullptr) {
            EXPECT_EQ(r.body, c.reply) << c.name;
        }
    }
    // No case may close the player; the PUT that carries close-corvane must not reach the cmd
    // action.
    EXPECT_EQ(api.e.running.load(), 1) << "nothing closed the player";

    const test::ApiReply info = api.get("cmd?req=info");
    EXPECT_EQ(info.type, "application/json");
    const json status = parsed(info.body);
    // version is compared only when info parsed to an object; parsed already failed the test
    // otherwise.
    if (status.is_object()) {
        EXPECT_EQ(status.value("version", ""), api.e.versionText);
    }
}

TEST(CmdRoute, StaticFilesShadowRoutesButNotChannels)
{
    ApiEngine api;
    // Files named like the routes are written into the served html folder before the server
    // starts.
    EngineSandbox::writeFile(api.box.run / "html" / "cmd", "static cmd");
    EngineSandbox::writeFile(api.box.run / "html" / "perf", "static perf");
    EngineSandbox::writeFile(api.box.run / "html" / "info", "static info");
    ASSERT_TRUE(api.start());

    // A plain GET gets the file even with a query string, so the static file wins over the cmd
    // route.
    EXPECT_EQ(api.get("cmd?req=info").body, "static cmd");
    EXPECT_EQ(api.get("perf").body, "static perf") << "without a handshake the file is served";
    // The script opens both WebSocket paths in turn and prints one line per path. A working
    // channel prints "frame " and at most 40 characters of its first text message.
    const test::ToolResult r = test::runTool(
        {test::kPython, "-c", kFirstFrame, fmt::format("ws://127.0.0.1:{}/perf", api.port),
         fmt::format("ws://127.0.0.1:{}/info", api.port)});
    ASSERT_EQ(r.code, 0) << r.err;
    // The perf channel of an Engine without counters sends null; the info
    // channel sends the status.
    EXPECT_EQ(r.out.substr(0, 17), "frame null\nframe ") << r.out;
}

TEST(CmdRoute, AutocompleteTable)
{
    ApiEngine api;
    auto* current = api.e.addChild<Project>("project", false);
    current->addChild<project::Timeline>("intro");
    current->addChild<project::Timeline>("show");
    ASSERT_TRUE(api.start());

    // The top level lists the project, then its two timelines, then item1 to item10. The next
    // level lists media1 to media10, and the one after it the verbs.
    std::vector<std::string> top{"project", "intro", "show"};
    for (int i = 1; i <= 10; ++i)
        top.push_back(fmt::format("item{}", i));
    std::vector<std::string> media;
    for (int i = 1; i <= 10; ++i)
        media.push_back(fmt::format("media{}", i));
    const std::vector<std::string> verbs{"play", "stop", "pause", "kill", "function1", "function2", "function3", "clear"};

    struct Case {
        const char* name;
        const char* query;
        std::string path;
        json src;
        std::vector<std::string> list;
    };
    // level counts the dot-separated tokens including a trailing empty one, zero for an empty
    // path, and item holds the tokens without that trailing one. The list follows level: 0 and 1
    // give the top names, 2 the media, 3 the verbs. "show." gives level 2, item [show] and the
    // media. %22 is a double quote, so the quoted token keeps its dot.
    const Case cases[] = {
        {"empty", "", "", {{"level", 0}}, top},
        {"one name", "show", "show", {{"level", 1}, {"item", {"show"}}}, top},
        {"one name and a dot", "show.", "show.", {{"level", 2}, {"item", {"show"}}}, media},
        {"two names", "show.media3", "show.media3", {{"level", 2}, {"item", {"show", "media3"}}}, media},
        {"two names and a dot", "show.media3.", "show.media3.", {{"level", 3}, {"item", {"show", "media3"}}}, verbs},
        {"empty middle token", "show..x", "show..x", {{"level", 3}, {"item", {"show", "", "x"}}}, verbs},
        {"quoted dot", "%22a.b%22.c", "\"a.b\".c", {{"level", 2}, {"item", {"a.b", "c"}}}, media},
    };
    for (const Case& c : cases) {
        // The query goes into the URL as given, already percent-encoded where needed.
        const test::ApiReply r = api.get(std::string("cmd?req=autocomplete&path=") + c.query);
        ASSERT_EQ(r.status, 200) << c.name;
        const json j = parsed(r.body);
        EXPECT_EQ(j["path"], c.path) << c.name;
        EXPECT_EQ(j["src"], c.src) << c.name;
        EXPECT_EQ(j["list"], json(c.list)) << c.name;
    }
}

TEST(CmdRoute, CommunicationSummaryAsTextAndSections)
{
    ApiEngine api;
    Config* config = getConfig(&api.e);
    // _sl_var defines the variable show, which the osc-send list uses as $show.
    ASSERT_TRUE(config->getSystem()->setValues({{"_sl_var", "show=127.0.0.5:7000"}}));
    ASSERT_TRUE(config->getComm()->setValues(
        {{"osc-prefix", "/corvane"}, {"osc-send", "127.0.0.9:9001\n\n$show\nhost-only\n"}}));
    ASSERT_TRUE(api.start());

    std::vector<std::string> ips;
    for (const auto& a : api.e.findByPath<eth::Instance>("comm.eth-instance")->hostAddresses())
        ips.push_back(a.address);
    const auto hostPort = [](const std::vector<std::pair<std::string, int>>& l) {
        std::vector<std::string> out;
        for (const auto& [h, p] : l)
            out.push_back(fmt::format("{}:{}", h, p));
        return out;
    };
    const std::vector<std::string> http = hostPort(api.e.findByPath<eth::http::Server>("comm.http-server")->listenAddresses());
    const std::vector<std::string> tcp =
        hostPort(api.e.findByPath<comm::TCPCmdServer>("comm.tcp-cmd-server")->listenAddresses());
    const std::string oscListen = config->getComm()->getString("osc-listen", "");
    // The HTTP server is expected to report its loopback listen address as localhost.
    ASSERT_EQ(http, std::vector<std::string>{fmt::format("localhost:{}", api.port)});
    const std::vector<std::string> send{"127.0.0.9:9001", "127.0.0.5:7000", "host-only:0"};

    // The text form: each section title on its own line, each value on a line after a tab.
    std::string text = "Communications\nLocal IPs:\n";
    for (const auto& ip : ips)
        text += "\t" + ip + "\n";
    text += "HTTP server:\n\t" + http[0] + "\nOSC prefix:\n\t/corvane\nOSC Listen:\n\t" + oscListen + "\nOSC Send:\n";
    for (const auto& s : send)
        text += "\t" + s + "\n";
    text += "TCP Server:\n";
    for (const auto& t : tcp)
        text += "\t" + t + "\n";
    const test::ApiReply t = api.get("cmd?req=textinfo");
    EXPECT_EQ(t.status, 200);
    EXPECT_EQ(t.body, text);

    // A section with no items has no items member at all, not an empty array.
    const auto item = [](const char* title, const std::vector<std::string>& items) {
        json o = {{"title", title}};
        if (!items.empty())
            o["items"] = items;
        return o;
    };
    const json sections = json::array({{{"title", "communications"},
                                        {"type", "collapse-section"},
                                        {"items", {item("Local IPs", ips), item("HTTP Server", http),
                                                   item("OSC Prefix", {"/corvane"}), item("OSC Listener", {oscListen}),
                                                   item("OSC Send", send), item("TCP Server", tcp)}}}});
    const test::ApiReply s = api.get("cmd?req=sysinfo");
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(s.type, "application/json");
    EXPECT_EQ(parsed(s.body), sections);

    // Without one of the servers, or without the configuration, both answer 500.
    std::unique_ptr<Obj> tcpServer;
    {
        std::lock_guard lock(api.e.renderLock);
        Obj* comm = api.e.findByPath("comm");
        // The TCP server is taken out of comm under renderLock while the web server runs. Both
        // summaries then answer 500, and textinfo answers 200 again once it is put back.
        tcpServer = comm->takeChild(comm->findChild("tcp-cmd-server"));
    }
    EXPECT_EQ(api.get("cmd?req=textinfo").status, 500);
    EXPECT_EQ(api.get("cmd?req=sysinfo").status, 500);
    {
        std::lock_guard lock(api.e.renderLock);
        api.e.findByPath("comm")->appendChild(std::move(tcpServer));
    }
    EXPECT_EQ(api.get("cmd?req=textinfo").status, 200);
}

TEST(CmdRoute, ConfigAndAbout)
{
    ApiEngine api;
    // versionText is set before start, so the About page's fifth product line reads "Version
    // 2.0.7".
    api.e.versionText = "2.0.7";
    ASSERT_TRUE(api.start());
    const Config* config = getConfig(&api.e);

    const test::ApiReply c = api.get("cmd?req=config");
    ASSERT_EQ(c.status, 200);
    // config answers one object with each settings group's current values under its name.
    EXPECT_EQ(parsed(c.body), json({{"video", config->getVideo()->getValues()},
                                    {"audio", config->getAudio()->getValues()},
                                    {"startup", config->getStartup()->getValues()},
                                    {"comm", config->getComm()->getValues()},
                                    {"system", config->getSystem()->getValues()}}));

    const test::ApiReply a = api.get("cmd?req=about");
    ASSERT_EQ(a.status, 200);
    const json about = parsed(a.body);
    ASSERT_TRUE(about.is_array());
    // About is three sections in a fixed order; only some lines of each are compared.
    ASSERT_EQ(about.size(), 3u);
    const char* titles[] = {"Product Information", "Third party libraries", "Credits"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(about[i]["title"], titles[i]);
        EXPECT_EQ(about[i]["type"], "section");
    }
    const json& product = about[0]["items"];
    ASSERT_EQ(product.size(), 7u);
    EXPECT_EQ(product[3], "");
    EXPECT_EQ(product[4], "Version 2.0.7");
    EXPECT_EQ(product[6], "Media content included in installer is for test purposes, not for commercial display");
    EXPECT_EQ(about[1]["items"], json({"ffmpeg", "medialooks", "portaudio", "HAP", "NotchLC", "",
                                       "Please refer to Corvane website for further information"}));
    ASSERT_EQ(about[2]["items"].size(), 4u);
    EXPECT_EQ(about[2]["items"][3], "");

    // Without the configuration "config" answers 500.
    std::unique_ptr<Obj> taken;
    {
        std::lock_guard lock(api.e.renderLock);
        // With the config child taken out, config answers 500. The child is put back afterwards
        // under the same lock.
        taken = api.e.takeChild(api.e.findChild("config"));
    }
    EXPECT_EQ(api.get("cmd?req=config").status, 500);
    {
        std::lock_guard lock(api.e.renderLock);
        api.e.appendChild(std::move(taken));
    }
}

TEST(CmdRoute, ImageAndMediaInfoOnlyInsideTheAllowedFolders)
{
    ApiEngine api;
    ASSERT_TRUE(api.start());
    const fs::path picture = api.e.picturesFolder / "red dot.jpg";
    // ffmpeg renders a 16x16 red JPEG into Pictures; a served image must equal its bytes.
    ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i", "color=red:size=16x16", "-frames:v", "1", picture.string()}));
    test::ScratchDir outside("cmd-outside");
    const fs::path secret = outside / "secret.jpg";
    fs::copy_file(picture, secret);
    // Two symlinks lead out of the allowed folders: a folder link in Videos, and a file link in
    // Pictures to the copied secret.
    fs::create_directory_symlink(outside.path(), api.e.videosFolder / "link-out");
    fs::create_symlink(secret, api.e.picturesFolder / "file-link.jpg");

    const std::string pics = api.e.picturesFolder.string();
    struct Case {
        const char* name;
        std::string path;
        bool served;
    };
    // A backslash is accepted as a separator. Relative, missing and empty paths, and any path that
    // resolves outside the roots, are refused.
    const Case cases[] = {
        {"a picture", picture.string(), true},
        {"a picture with backslashes", pics + "\\red dot.jpg", true},
        {"/etc/passwd", "/etc/passwd", false},
        {"escape with ..", pics + "/../../../../../../etc/passwd", false},
        {"outside every root", secret.string(), false},
        {"through a folder symlink out", (api.e.videosFolder / "link-out" / "secret.jpg").string(), false},
        {"a file symlink out", (api.e.picturesFolder / "file-link.jpg").string(), false},
        {"relative", "red dot.jpg", false},
        {"missing", pics + "/none.jpg", false},
        {"empty", "", false},
    };
    // Every byte but letters, digits and "/.-" becomes %XX, so the space is %20 and a backslash
    // %5C, and both reach the server intact.
    const auto encode = [](const std::string& s) {
        std::string out;
        for (const unsigned char ch : s)
            out += std::isalnum(ch) || ch == '/' || ch == '.' || ch == '-' ? std::string(1, static_cast<char>(ch))
                                                                             : fmt::format("%{:02X}", ch);
        return out;
    };
    const std::string bytes = test::readFileBytes(picture);
    ASSERT_GT(bytes.size(), 2u);
    for (const Case& c : cases) {
        const test::ApiReply img = api.get("cmd?req=image&path=" + encode(c.path));
        // A refused path gets 404 from image, but mediainfo answers 200 with body null; each
        // refused case checks both.
        EXPECT_EQ(img.status, c.served ? 200 : 404) << c.name;
        if (c.served) {
            EXPECT_EQ(img.type, "image/jpg") << c.name;
            EXPECT_EQ(img.body, bytes) << c.name;
        }
        if (!c.served) {
            const test::ApiReply info = api.get("cmd?req=mediainfo&path=" + encode(c.path));
            EXPECT_EQ(info.status, 200) << c.name;
            EXPECT_EQ(info.type, "application/json") << c.name;
            EXPECT_EQ(info.body, "null") << c.name;
        }
    }
    // At least one refusal wrote a log line that contains "refused path".
    EXPECT_TRUE(api.box.logged("refused path")) << "refusals are logged";
}

} // namespace
} // namespace corvane
