#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/targets/target.h"
#include "render/targets/zwf/zwb_binding.h"

namespace corvane::th::zwf {

// A warp-file target: the projector outputs of a ".zwf" calibration (or a
// "_DC-" group of them), each drawn by a warper of the warp library. The
// target watches its files once a second (checkSource) and reopens itself
// on the next frame's prepare when they changed.
class Target : public corvane::Target {
 public:
  CORVANE_OBJ_TYPE("class corvane::th::zwf::Target", "class corvane::Target")

  // One projector output. Holds a reference of the library binding from
  // its creation to its destruction.
  struct e_zwf_output {
    void* warper = nullptr;
    bool initFailed = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string name;
    ZwbReference reference;
  };

  Target(Obj* parent, std::string name);
  ~Target() override;

  bool openFromFile(const std::wstring& path) override;
  bool close() override;
  // gl_start the first time; reopens when "source-change" is set, at most
  // once a second while the reopen fails.
  bool prepare(double time) override;
  // Draws the canvas warped into the output's place in the output window
  // and puts the caller's viewport back.
  bool render(void* context, const float* matrix, const float* color, float x, float y, float width,
              float height, int flags, unsigned texture, int outputIndex, int reserved) override;
  bool beginOutput(int outputIndex, int, int, int, float x, float y, float width, float height) override;
  bool renderCurrent() override;
  bool checkSource() override;

  const std::vector<std::unique_ptr<e_zwf_output>>& zwfOutputs() const { return outputs_; }
  const std::wstring& sourcePath() const { return sourcePath_; }

 private:
  bool open(const std::wstring& path);
  bool usable(int index) const;
  // The work folder of the Engine above, empty without one.
  std::string workFolder() const;

  std::vector<std::unique_ptr<e_zwf_output>> outputs_;
  int currentOutput_ = 0;
  std::wstring sourcePath_;
  std::uint64_t sourceTime_ = 0;
  double lastReopen_ = 0;  // time of the last reopen that failed
  bool reopenFailed_ = false;
};

}  // namespace corvane::th::zwf
