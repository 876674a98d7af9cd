/*
 * Builds one page from a counter, a metric with two labelled samples and a gauge, then compares
 * the whole text, which pins the order of the lines as well as the escaping.
 */
#include "servers/common/metrics_text.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(MetricsText, WritesTheTextExpositionFormatWithEscapedLabels) {
    MetricsText m;
    m.counter("orvane_test_bytes_total", "Bytes \\ seen.\nTwice", 42);
    m.metric("orvane_test_closes_total", MetricsText::Type::Counter, "Closes by code.");
    m.sample(3, {{"code", "1008"}});
    // A quote, a backslash and a line break in one value cover the label escapes; the help text
    // above covers the last two.
    m.sample(1, {{"code", "a\"b\\c\nd"}, {"side", "x"}});
    m.gauge("orvane_test_up", "Up.", 1);
    EXPECT_EQ(m.text(),
              "# HELP orvane_test_bytes_total Bytes \\\\ seen.\\nTwice\n"
              "# TYPE orvane_test_bytes_total counter\n"
              "orvane_test_bytes_total 42\n"
              "# HELP orvane_test_closes_total Closes by code.\n"
              "# TYPE orvane_test_closes_total counter\n"
              "orvane_test_closes_total{code=\"1008\"} 3\n"
              "orvane_test_closes_total{code=\"a\\\"b\\\\c\\nd\",side=\"x\"} 1\n"
              "# HELP orvane_test_up Up.\n"
              "# TYPE orvane_test_up gauge\n"
              "orvane_test_up 1\n");
}

}  // namespace
}  // namespace ov
