#pragma once

// A main window for the hub's tests and fuzz targets, without the test framework.

#include "framework/app.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessary::hub::test_support {

// A window with a fixed place: "main" unless named otherwise, scale factor 2, its content at
// (100, 50) on the screen, X11 id 42, on screen and not minimised; each wait for its next paint is
// kept in `paint_waiters`.
class FakeWindow final : public framework::Window {
 public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  std::optional<double> scale_factor() const override { return 2.0; }
  std::optional<framework::ScreenPoint> content_origin() const override { return framework::ScreenPoint{100, 50}; }
  std::uint64_t native_handle() const override { return 42; }
  bool is_minimized() const override { return false; }
  bool is_visible() const override { return true; }
  void present() override {}
  void minimize() override {}
  void after_next_paint(std::function<void()> done) override { paint_waiters.push_back(std::move(done)); }

  std::vector<std::function<void()>> paint_waiters;

 private:
  std::string label_;
};

}  // namespace tessary::hub::test_support
