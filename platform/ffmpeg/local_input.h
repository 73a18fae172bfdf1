#pragma once

// Opening a local file with libavformat, and nothing else: the name goes
// as a "file:" URL of the absolute path, so that a name such as
// "concat:..." or "http://..." names no protocol, and only the file
// protocol is allowed for the file and for anything it refers to (a
// playlist entry, a reference movie). FIFOs, devices and folders are
// refused before FFmpeg sees them: reading them could block for ever.

#include <filesystem>

#include "platform/ffmpeg/av_owners.h"

namespace corvane::platform::ffmpeg {

// 0 and the opened input in out, or a negative libav code (AVERROR(ENOENT)
// for a path that names no regular file) with out empty.
int openLocalInput(const std::filesystem::path& path, FormatContextPtr& out);

}  // namespace corvane::platform::ffmpeg
