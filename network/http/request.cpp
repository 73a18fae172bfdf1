/*
 * Parses an HTTP request from raw bytes in two stages. feedHead collects CR LF-terminated lines
 * and hands each to takeLine, which builds the request-line parts and the header list within the
 * RequestLimits bounds. acceptLength then checks Content-Length, and setBody stores the body and
 * splits it into Content entries: one for a plain body, one per part for multipart. read() chains
 * these over a ByteReader, while a caller receiving in pieces calls feedHead, acceptLength and
 * setBody itself in that order. A refusal is kept as an HTTP status in errorStatus_, which also
 * stops further head parsing.
 */
#include "network/http/request.h"

#include <algorithm>
#include <charconv>

#include "foundation/nkx/str.h"

namespace corvane::eth::http {

namespace {

constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t LF = 0x0A;

// Lowers only A to Z; every other byte, non-ASCII included, compares unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The quoted value of a Content-Disposition parameter. The key must start a
// parameter, so name=" is not found inside filename=".
std::string paramValue(std::string_view line, std::string_view key) {
  std::size_t at = 0;
  while ((at = findNoCase(line, key, at)) != std::string_view::npos) {
    // A hit counts only when a space or ';' precedes it. For key name=" the hit inside filename="
    // follows an 'e' and is skipped, and the search resumes one byte further.
    if (at > 0 && (line[at - 1] == ' ' || line[at - 1] == ';')) {
      return quotedValue(line.substr(at), key);
    }
    at += 1;
  }
  return {};
}

}  // namespace

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::size_t findNoCase(std::string_view text, std::string_view what, std::size_t from) {
  if (what.size() > text.size()) return std::string_view::npos;
  // Tries every start position from `from` on; a `from` past the end fails the loop condition at
  // once and yields npos.
  for (std::size_t i = from; i + what.size() <= text.size(); ++i) {
    if (equalsNoCase(text.substr(i, what.size()), what)) return i;
  }
  return std::string_view::npos;
}

std::string quotedValue(std::string_view line, std::string_view key) {
  std::size_t at = line.find(key);
  if (at == std::string_view::npos) return {};
  std::string_view rest = line.substr(at + key.size());
  // Without a closing quote, find gives npos and substr takes the rest of the line, so name="abc
  // yields abc.
  std::size_t end = rest.find('"');
  return std::string(rest.substr(0, end));
}

std::string Request::getHeader(std::string_view name) const {
  for (const auto& [n, v] : headers_) {
    if (equalsNoCase(n, name)) return v;
  }
  return {};
}

std::string Request::getBody() const {
  // A body whose contents count is anything but one yields "". The appended NUL is part of the
  // string, so the body "abc" comes back with size 4.
  if (contentLength_ == 0 || contents_.size() != 1) return {};
  const Content& c = *contents_.front();
  std::string out(reinterpret_cast<const char*>(c.data), c.size);
  out.push_back('\0');
  return out;
}

void Request::splitTarget(std::string& path, Args& args) const {
  const std::string target = getTarget();
  args.clear();
  std::size_t q = target.find('?');
  // Decoding happens after the split at '?', so an encoded %3F stays inside the path and does not
  // start the arguments.
  path = nkx::str::urlDecode(target.substr(0, q));
  if (q != std::string::npos) args.parse(std::string_view(target).substr(q + 1));
}

bool Request::read(ByteReader& in, const RequestLimits& limits) {
  // The body is read only after a complete head, so a refused or cut-off head returns before any
  // body byte is taken.
  if (!readHead(in, limits)) return false;
  return readBody(in, limits);
}

// One finished line of the head: the request line while none was found,
// a header line afterwards; an empty line ends the head.
void Request::takeLine(const RequestLimits& limits) {
  std::string& line = line_;
  if (line.empty()) {
    headDone_ = true;
    return;
  }
  if (parts_.empty()) {
    // The request line must contain " /". A line without it leaves parts_ empty, and the next line
    // is tried as the request line again. For example, "GET /a?b HTTP/1.1" gives "GET", "a?b" and
    // "HTTP/1.1".
    std::size_t slash = line.find(" /");
    if (line.size() > 1 && slash != std::string::npos) {
      std::string method = line.substr(0, slash);
      std::size_t targetStart = slash + 2;
      std::size_t http = line.size() >= 6 ? line.find(" HTTP/", targetStart) : std::string::npos;
      std::string target = line.substr(targetStart, http == std::string::npos ? std::string::npos
                                                                              : http - targetStart);
      // Without " HTTP/", the target runs to the line's end and the whole line is stored as the
      // version.
      std::string version = http == std::string::npos ? line : line.substr(http + 1);
      parts_ = {std::move(method), std::move(target), std::move(version)};
    }
  } else {
    // A header line needs ": " exactly; "Name:value" without the space is silently dropped.
    std::size_t colon = line.find(": ");
    if (colon != std::string::npos) {
      // The count is checked before inserting, so at most headerCount headers are kept and the
      // next one is refused with 431.
      if (headers_.size() >= limits.headerCount) {
        errorStatus_ = 431;
        return;
      }
      std::string name = line.substr(0, colon);
      // Kept in arrival order; lookups take the first of a name.
      headers_.emplace_back(std::move(name), line.substr(colon + 2));
    }
  }
  line.clear();
}

Request::Head Request::feedHead(const std::uint8_t* data, std::size_t n, std::size_t& used,
                                const RequestLimits& limits) {
  used = 0;
  // The loop stops at the end of the head even in mid-buffer. `used` then points just past the
  // final LF, so the caller can pass the rest on as body.
  while (!headDone_ && errorStatus_ == 0 && used < n) {
    const int c = data[used++];
    // Every byte counts toward headBytes, including the CR, LF and control bytes that are dropped.
    if (++headBytes_ > limits.headBytes) {
      errorStatus_ = 431;
      break;
    }
    if (c >= 0x20 && c <= 0x7F) {
      line_.push_back(char(c));
      // An over-long line is answered 400 while it is still the request line and 431 once headers
      // are being read.
      if (line_.size() > limits.lineBytes) errorStatus_ = parts_.empty() ? 400 : 431;
      continue;
    }
    // Control and non-ASCII bytes are dropped; only CR LF ends a line.
    if (c == LF && lastDropped_ == CR) {
      takeLine(limits);
      lastDropped_ = 0;
    } else {
      lastDropped_ = c;
    }
  }
  if (errorStatus_ != 0) return Head::Refused;
  if (!headDone_) return Head::More;
  // Swapping with an empty string releases the reserved line buffer once the head is complete.
  std::string().swap(line_);
  return Head::Done;
}

bool Request::readHead(ByteReader& in, const RequestLimits& limits) {
  line_.reserve(256);
  for (;;) {
    const int c = in.next();
    if (c < 0) return false;  // peer gone: what was read stays
    const std::uint8_t byte = static_cast<std::uint8_t>(c);
    std::size_t used = 0;
    // Feeding a single byte at a time means feedHead never consumes a byte past the head.
    switch (feedHead(&byte, 1, used, limits)) {
      case Head::More: continue;
      case Head::Done: return true;
      case Head::Refused: return false;
    }
  }
}

bool Request::acceptLength(std::uint64_t bodyLimit) {
  const std::string lengthText = getHeader("Content-Length");
  std::string_view digits = trimSpaces(lengthText);
  // An absent header means no body. The value is trimmed first, so " 12 " passes, while "+12",
  // "-1" or "1e3" get 400.
  if (lengthText.empty()) return true;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    errorStatus_ = 400;
    return false;
  }
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || n > bodyLimit) {
    errorStatus_ = 413;  // refused before any allocation
    return false;
  }
  (void)end;
  contentLength_ = n;
  return true;
}

bool Request::readBody(ByteReader& in, const RequestLimits& limits) {
  // A head that never yielded a request line has no body to read.
  if (parts_.size() < 3) return false;
  if (!acceptLength(limits.bodyBytes)) return false;
  if (contentLength_ == 0) return true;

  // The buffer grows with what arrives, so a length that is announced and
  // never sent costs nothing.
  constexpr std::size_t kStep = 64 * 1024;
  const std::size_t n = static_cast<std::size_t>(contentLength_);
  std::vector<std::uint8_t> body;
  while (body.size() < n) {
    const std::size_t have = body.size();
    // Each chunk is at least 64 KiB and otherwise as large as what is already held, capped at what
    // remains. For a 200 KiB body the steps are 64, 64 and 72 KiB.
    const std::size_t step = std::min(n - have, std::max(kStep, have));
    body.resize(have + step);
    // On a short read the partly filled vector is discarded with this frame, and false is
    // returned.
    if (!in.read(body.data() + have, step)) return false;
  }
  return setBody(std::move(body));
}

bool Request::setBody(std::vector<std::uint8_t> body) {
  body_ = std::move(body);
  contents_.clear();
  // A body of any length other than the announced one is discarded and refused.
  if (body_.size() != contentLength_) {
    body_.clear();
    return false;
  }
  if (contentLength_ == 0) return true;
  const std::size_t n = body_.size();

  const std::string type = getHeader("Content-Type");
  // "multipart/form-data" has 19 characters, so shorter values are ruled out before the search.
  if (type.size() > 18 && findNoCase(type, "multipart/form-data") != std::string::npos) {
    return parseMultipart(type);
  }
  // A URL-encoded form body is refused here, while body_ keeps its bytes.
  if (findNoCase(type, "application/x-www-form-urlencoded") != std::string::npos) return false;

  auto content = std::make_shared<Content>();
  content->contentType = type;
  // The content borrows body_'s buffer rather than copying it; moving the vector keeps that
  // storage, so the pointer survives a move of the Request.
  content->data = body_.data();
  content->size = n;
  contents_.push_back(std::move(content));
  return true;
}

bool Request::parseMultipart(std::string_view contentType) {
  std::size_t at = findNoCase(contentType, "boundary=");
  if (at == std::string_view::npos) return false;
  // 9 is the length of "boundary=". The value ends at the next ';', loses surrounding spaces and
  // one pair of quotes: boundary="ab c"; x gives ab c, searched in the body as --ab c.
  std::string_view value = contentType.substr(at + 9);
  value = value.substr(0, value.find(';'));
  value = trimSpaces(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  if (value.empty()) return false;
  const std::string boundary = "--" + std::string(value);

  const std::string_view body(reinterpret_cast<const char*>(body_.data()), body_.size());
  std::size_t scan = 0;
  std::size_t dataStart = 0;
  std::shared_ptr<Content> current;
  for (;;) {
    // Plain search from where the last part's headers ended, so data that contains the delimiter
    // text ends its part there.
    std::size_t i = body.find(boundary, scan);
    if (i == std::string_view::npos) return false;  // no closing boundary
    scan = i + boundary.size();
    bool closing = false;
    // A "--" right after the delimiter marks the closing one; otherwise an optional CR LF is
    // skipped.
    if (body.substr(scan, 2) == "--") {
      scan += 2;
      closing = true;
    } else if (body.substr(scan, 2) == "\r\n") {
      scan += 2;
    }

    if (current) {
      // The part's data ends before the CR LF in front of the boundary.
      std::size_t end = i;
      if (end >= dataStart + 2 && body.substr(end - 2, 2) == "\r\n") end -= 2;
      current->data = body_.data() + dataStart;
      current->size = end > dataStart ? end - dataStart : 0;
    }
    // The closing delimiter completes the last part; whatever follows it is ignored.
    if (closing) return true;

    current = std::make_shared<Content>();
    // Part header lines up to an empty line; a line over 1024 bytes or the
    // end of the body ends them where the scan stopped.
    for (;;) {
      std::size_t eol = body.find("\r\n", scan);
      if (eol == std::string_view::npos || eol - scan > 1024) break;
      std::string_view line = body.substr(scan, eol - scan);
      scan = eol + 2;
      if (line.empty()) break;
      // The header name and "form-data; " must appear literally with single spaces, case aside; 32
      // is the length of that text.
      if (line.size() >= 32 && findNoCase(line, "Content-Disposition: form-data; ") != std::string_view::npos) {
        current->name = paramValue(line, "name=\"");
        current->fileName = paramValue(line, "filename=\"");
      } else if (line.size() >= 14 && (at = findNoCase(line, "Content-Type: ")) != std::string_view::npos) {
        // 14 is the length of "Content-Type: "; the value runs to the line's end.
        current->contentType = std::string(line.substr(at + 14));
      }
    }
    // The part is listed now; its data range is filled in once the next delimiter is found.
    contents_.push_back(current);
    dataStart = scan;
  }
}

}  // namespace corvane::eth::http
