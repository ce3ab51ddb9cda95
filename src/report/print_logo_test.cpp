#include "print_logo.hpp"

#include <gtest/gtest.h>

namespace qm::report {
namespace {

struct Case {
  int wide, high;                  // the source's pixels
  int printed_wide, printed_high;  // what 72 pt at 300 ppi keeps of them
};

class PrintLogo : public testing::TestWithParam<Case> {};

TEST_P(PrintLogo, KeepsTheSourcesSizeInItsOwnUnits) {
  const Case c = GetParam();
  SurfacePtr source(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, c.wide, c.high));
  SurfacePtr printed = at_print_resolution(source.get(), 72);
  EXPECT_EQ(cairo_image_surface_get_width(printed.get()), c.printed_wide);
  EXPECT_EQ(cairo_image_surface_get_height(printed.get()), c.printed_high);
  double x = 0, y = 0;
  cairo_surface_get_device_scale(printed.get(), &x, &y);
  EXPECT_DOUBLE_EQ(cairo_image_surface_get_width(printed.get()) / x, c.wide);
  EXPECT_DOUBLE_EQ(cairo_image_surface_get_height(printed.get()) / y, c.high);
}

INSTANTIATE_TEST_SUITE_P(Sources, PrintLogo,
                         testing::Values(Case{3023, 629, 300, 62},  // the report's logo
                                         Case{600, 600, 300, 300},  // twice too fine
                                         Case{300, 62, 300, 62},    // already at print resolution
                                         Case{120, 40, 120, 40}));  // coarser: kept as it is

TEST(PrintLogoLook, ShrinksWithoutLosingThinStrokes) {
  // A line one source pixel high, between the points a ten-times shrink would sample: every source pixel
  // counts, so a tenth of its ink is still there.
  SurfacePtr source(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3000, 100));
  {
    CairoPtr cr(cairo_create(source.get()));
    cairo_rectangle(cr.get(), 0, 47, 3000, 1);
    cairo_fill(cr.get());
  }
  SurfacePtr printed = at_print_resolution(source.get(), 72);
  ASSERT_EQ(cairo_image_surface_get_height(printed.get()), 10);
  cairo_surface_flush(printed.get());
  const unsigned char* data = cairo_image_surface_get_data(printed.get());
  const int stride = cairo_image_surface_get_stride(printed.get());
  int ink = 0;
  for (int row = 0; row < 10; ++row) ink += data[row * stride + 150 * 4 + 3];  // alpha of one column
  EXPECT_NEAR(ink, 255 / 10, 5);
}

}  // namespace
}  // namespace qm::report
