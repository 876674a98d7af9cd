#pragma once
// The Prometheus text exposition format (version 0.0.4): "# HELP" and "# TYPE" once per
// metric, then one sample line per label set. What the servers' /metrics pages are made of.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov {

constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

using MetricLabels = std::vector<std::pair<std::string_view, std::string>>;

class MetricsText {
  public:
    enum class Type { Counter, Gauge };

    // Starts a metric: its help text (one line) and type. Names follow [a-zA-Z_:][a-zA-Z0-9_:]*;
    // counters end in "_total".
    void metric(std::string_view name, Type type, std::string_view help);
    // One sample of the metric started last; label values are escaped as the format wants.
    void sample(uint64_t value, const MetricLabels& labels = {});

    // Shorthands for a metric with one unlabelled sample.
    void counter(std::string_view name, std::string_view help, uint64_t value);
    void gauge(std::string_view name, std::string_view help, uint64_t value);

    const std::string& text() const { return text_; }

  private:
    std::string text_;
    std::string name_;
};

}  // namespace ov
