// The player's own files in its work folder against every request that takes
// a path, the Host gate against a page that rebinds its name to the player,
// and the log against request text that tries to forge lines, all on an
// Engine of the test's own through curl and python3-websockets on 127.0.0.1.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api_engine.h"
#include "foundation/config/comm.h"
#include "support/scratch_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ApiEngine;
using test::EngineSandbox;

// Uploads 10 bytes to each uri and prints one line per upload: the frames
// the player sent ("Check" while an upload runs) and how it ended.
const char* kUpload = R"PY(
import asyncio, sys, websockets
async def one(uri):
    seen = []
    try:
        async with websockets.connect(uri) as ws:
            await ws.send(b"0123456789")
            while True:
                seen.append(await asyncio.wait_for(ws.recv(), 10))
    except websockets.ConnectionClosed:
        return " ".join(seen + ["closed"])
    except websockets.InvalidStatusCode as e:
        return "status %d" % e.status_code
async def main():
    for uri in sys.argv[1:]:
        print(await one(uri), flush=True)
asyncio.run(main())
)PY";

TEST(PrivateFiles, NoRequestServesWritesOrDeletesThePlayersOwnFiles)
{
    ApiEngine api;
    ASSERT_TRUE(api.start());
    const fs::path w = api.e.workFolder;
    const fs::path videos = api.e.videosFolder;
    struct Case {
        const char* name;
        fs::path file;
    };
    const std::vector<Case> cases = {
        {"a configuration file", w / "config" / "config_comm.json"},
        {"an old log", w / "logs" / "corvane2_20250101_1200.log"},
        {"this run's log", w / "corvane2_20260101_1200.log"},
        {"a continued log", w / "corvane2_20260101_1200.2.log"},
        {"the uid counter", w / "uid.bin"},
        {"the UI address file", w / "last.json"},
        {"the last project pointer", w / "last_project.json"},
        {"a clean-exit marker", w / "corvane2_end_ok_20260101_1300"},
        {"an upload's part file in the work folder", w / "show.zpp.part"},
        {"an upload's part file in Videos", videos / "clip.mov.part"},
    };
    const std::string original = "\xFF\xD8 private bytes";
    for (const Case& c : cases)
        EngineSandbox::writeFile(c.file, original);
    // A file the same requests do serve, so the table cannot pass by
    // refusing everything.
    const fs::path open = videos / "still.jpg";
    EngineSandbox::writeFile(open, "\xFF\xD8 open bytes");
    ASSERT_EQ(api.get("cmd?req=image&path=" + test::urlEncode(open.string())).body, "\xFF\xD8 open bytes");

    std::vector<std::string> uploads;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = test::urlEncode(c.file.string());
        const test::ApiReply image = api.get("cmd?req=image&path=" + p);
        EXPECT_EQ(image.status, 404);
        EXPECT_EQ(image.body.find("private"), std::string::npos);
        EXPECT_EQ(api.get("cmd?req=thumbnail&check&path=" + p).status, 404);
        EXPECT_EQ(api.get("cmd?req=thumbnail&path=" + p).status, 404);
        const test::ApiReply info = api.get("cmd?req=mediainfo&path=" + p);
        EXPECT_EQ(info.body, "null");
        const json body = {{"req", "delete-file"}, {"path", c.file.string()}};
        EXPECT_EQ(api.post("cmd", body.dump()).status, 200);
        EXPECT_TRUE(fs::exists(c.file)) << "deleted";
        uploads.push_back(fmt::format("ws://127.0.0.1:{}/filetransfer?destfilepath={}&filesize=10", api.port, p));
    }
    const test::ToolResult r = test::runTool([&] {
        std::vector<std::string> argv = {test::kPython, "-c", kUpload};
        argv.insert(argv.end(), uploads.begin(), uploads.end());
        return argv;
    }());
    std::vector<std::string> replies;
    for (size_t b = 0, e; (e = r.out.find('\n', b)) != std::string::npos; b = e + 1)
        replies.push_back(r.out.substr(b, e - b));
    ASSERT_EQ(replies.size(), cases.size()) << r.out << r.err;
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(replies[i], "closed") << cases[i].name << ": no upload ran";
        EXPECT_EQ(test::readFileBytes(cases[i].file), original) << cases[i].name;
    }
    EXPECT_FALSE(api.box.logged("Upload complete"));
}

TEST(PrivateFiles, APageThatRebindsItsNameToThePlayerCannotDelete)
{
    ApiEngine api;
    ASSERT_TRUE(api.start());
    const fs::path clip = api.e.videosFolder / "clip.mov";
    EngineSandbox::writeFile(clip, "x");
    const std::string host = fmt::format("evil.example:{}", api.port);
    const std::vector<std::string> rebound = {"-H", "Host: " + host, "-H", "Origin: http://" + host};
    const std::string body = json{{"req", "delete-file"}, {"path", clip.string()}}.dump();

    EXPECT_EQ(api.request("POST", "cmd", body, true, rebound).status, 403);
    EXPECT_EQ(api.request("GET", "cmd?req=info", {}, false, {"-H", "Host: " + host}).status, 403);
    EXPECT_TRUE(fs::exists(clip));

    // A name the installation lists in "http-hosts" (config_comm.json) is
    // the player's own.
    ASSERT_TRUE(getConfig(&api.e)->getComm()->fromJson({{"values", {{"http-hosts", "stage.example\nevil.example"}}}}));
    EXPECT_EQ(api.request("POST", "cmd", body, true, rebound).status, 200);
    EXPECT_FALSE(fs::exists(clip));
}

TEST(PrivateFiles, RequestTextCannotForgeLogLines)
{
    ApiEngine api;
    ASSERT_TRUE(api.start());
    // A path whose CR LF would start a line of its own that reads like the
    // player's.
    const std::string forged = "       9.000 [OK] config saved";
    const std::string body = json{{"req", "delete-file"}, {"path", "/nowhere\r\n" + forged + std::string(1, '\0') + "x"}}.dump();
    EXPECT_EQ(api.post("cmd", body).status, 200);
    ASSERT_TRUE(api.box.logged("delete-file refused ("));
    bool escaped = false;
    for (const std::string& line : api.box.lines()) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << "a raw control byte";
        EXPECT_NE(line.rfind(forged, 0), 0u) << "a forged line";
        escaped = escaped || line.find("/nowhere\\r\\n" + forged + "\\x00x") != std::string::npos;
    }
    EXPECT_TRUE(escaped) << "the path shows with its escapes";
}

} // namespace
} // namespace corvane
