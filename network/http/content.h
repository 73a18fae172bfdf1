#pragma once

// One part of a request body: the whole body, or one part of a multipart
// form. data points into the owning connection's body and is valid only
// while that connection lives.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace corvane::eth::http {

struct Content {
  std::string name;
  std::string contentType;
  std::string fileName;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;

  bool setContentType(std::string type) {
    contentType = std::move(type);
    return true;
  }
};

}  // namespace corvane::eth::http
