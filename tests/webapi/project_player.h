#pragma once
// The real player for the project route's end-to-end tests: started
// headless from a copy of the run folder with a home of its own, with a
// small output, and driven with curl on its loopback port.

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/nkx/jpath.h"
#include "support/hang_guard.h"
#include "support/movie_fixtures.h"
#include "support/player_run.h"

namespace corvane::test {

using json = nlohmann::json;

// A 20 s HAP movie, copied into the player's work folder by the tests.
inline std::filesystem::path twentySecondClip()
{
    return makeMovie("route-hap-20s.mov",
                     {"-f", "lavfi", "-i", "testsrc=size=64x32:rate=10", "-t", "20", "-c:v", "hap", "-format", "hap"});
}

inline json parsed(const std::string& text)
{
    json j;
    nkx::jpath::parse(text, j);
    return j;
}

class Player {
public:
    explicit Player(const char* tag) : p(tag, std::filesystem::path(CORVANE_BINARY_DIR) / "run")
    {
        // A small output keeps each frame, and so the render lock, short.
        ::setenv("CORVANE_DISPLAYS", "0,0,320,180", 1);
    }

    // Starts the player and waits for its start-up processing, which
    // replaces the project 30 turns in: edits before it would go with the
    // old one.
    bool start(std::chrono::seconds limit = std::chrono::seconds(120))
    {
        pid = p.start();
        if (pid <= 0 || !p.waitServing(limit))
            return false;
        return p.waitStartedUp(limit);
    }

    PlayerRun::e_reply act(const json& body) const { return p.post("project", body.dump()); }

    std::uint64_t add(const json& body) const
    {
        const PlayerRun::e_reply r = act(body);
        return r.status == 200 ? static_cast<std::uint64_t>(nkx::jpath::getInt64(parsed(r.body), "_uid", 0)) : 0;
    }

    json info() const { return parsed(p.get("cmd?req=info").body); }

    // The composition's status in the player's status ({} when absent).
    json comp(std::uint64_t uid) const
    {
        const json status = info();
        // A reply caught while a project loads may hold no compositions.
        if (!status.is_object() || !status.contains("comp") || !status["comp"].is_array())
            return json::object();
        for (const json& c : status["comp"])
            if (nkx::jpath::getInt64(c, "_uid", 0) == static_cast<std::int64_t>(uid))
                return c;
        return json::object();
    }

    bool playing(std::uint64_t media) const
    {
        return nkx::jpath::getBool(info()["media"], fmt::format("{}.is_playing", media), false);
    }

    // Waits until the player's own clock has run on by seconds.
    bool clockRuns(double seconds) const
    {
        const double start = nkx::jpath::getDouble(info(), "time", 0.0);
        return waitUntil([&] { return nkx::jpath::getDouble(info(), "time", 0.0) > start + seconds; });
    }

    PlayerRun p;
    pid_t pid = -1;
};

} // namespace corvane::test
