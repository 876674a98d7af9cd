#include "servers/common/metrics_text.hpp"

namespace ov {

namespace {

void appendEscaped(std::string& out, std::string_view value, bool quote) {
    for (char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"' && quote) {
            out += "\\\"";
        } else {
            out += c;
        }
    }
}

}  // namespace

void MetricsText::metric(std::string_view name, Type type, std::string_view help) {
    name_ = name;
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    appendEscaped(text_, help, false);
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += type == Type::Counter ? " counter\n" : " gauge\n";
}

void MetricsText::sample(uint64_t value, const MetricLabels& labels) {
    text_ += name_;
    if (!labels.empty()) {
        text_ += '{';
        for (size_t i = 0; i < labels.size(); ++i) {
            if (i != 0) {
                text_ += ',';
            }
            text_ += labels[i].first;
            text_ += "=\"";
            appendEscaped(text_, labels[i].second, true);
            text_ += '"';
        }
        text_ += '}';
    }
    text_ += ' ';
    text_ += std::to_string(value);
    text_ += '\n';
}

void MetricsText::counter(std::string_view name, std::string_view help, uint64_t value) {
    metric(name, Type::Counter, help);
    sample(value);
}

void MetricsText::gauge(std::string_view name, std::string_view help, uint64_t value) {
    metric(name, Type::Gauge, help);
    sample(value);
}

}  // namespace ov
