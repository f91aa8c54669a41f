/*
 * Checks how a renderer's name and a few facts about the machine settle whether drawing uses the
 * hardware. The name test is tried alone first, then whole RenderFacts records go through
 * choose_render_mode, which must also give a reason whatever it decides.
 */
#include "platform/render_mode.hpp"

#include <gtest/gtest.h>

namespace kav {
namespace {

TEST(RenderMode, SoftwareRenderersAreKnownByName) {
  for (const char* r : {"llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa softpipe", "Software Rasterizer", "SWRAST",
                        "lavapipe"})
    EXPECT_TRUE(is_software_renderer(r)) << r;
  // The first name contains "LLVM 15.0.6" and is still hardware, so that word alone must not count
  // as software. An empty name is not software either.
  for (const char* r : {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
                        "NVIDIA GeForce RTX 3060/PCIe/SSE2", ""})
    EXPECT_FALSE(is_software_renderer(r)) << r;
}

// "always" wins even with no renderer found, and "never" wins over a capable one. Without either,
// an unread renderer means no hardware.
TEST(RenderMode, ChoiceFollowsWhatWasFound) {
  struct Case {
    RenderFacts facts;
    bool hardware;
  } cases[] = {
      {{std::nullopt, false, true, "Mesa Intel(R) UHD Graphics 620"}, true},
      {{std::nullopt, false, true, "llvmpipe (LLVM 15.0.6, 256 bits)"}, false},
      {{std::nullopt, false, false, std::nullopt}, false},            // no GPU at all (Xvfb, containers)
      {{std::nullopt, false, true, std::nullopt}, false},             // the renderer could not be read
      {{std::nullopt, true, true, "Mesa Intel(R) UHD Graphics 620"}, false},
      {{"always", false, false, std::nullopt}, true},
      {{"never", false, true, "NVIDIA GeForce RTX 3060"}, false},
      {{"maybe", false, true, "NVIDIA GeForce RTX 3060"}, true},      // an unknown value decides nothing
  };
  for (const auto& c : cases) {
    const RenderMode m = choose_render_mode(c.facts);
    EXPECT_EQ(m.hardware, c.hardware) << m.reason;
    EXPECT_FALSE(m.reason.empty());
  }
}

}  // namespace
}  // namespace kav
