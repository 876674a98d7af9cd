#include "servers/common/metrics_http.hpp"

#include "servers/common/metrics_text.hpp"

namespace ov {

std::optional<HttpAnswer> answerMetricsRequest(std::string_view method, std::string_view path,
                                               bool hasBody, bool healthy,
                                               const std::function<std::string()>& metrics) {
    if (hasBody) {
        return HttpAnswer{413, "no request body here\n"};
    }
    if (path != "/metrics" && path != "/healthz") {
        return std::nullopt;
    }
    if (method != "GET") {
        return HttpAnswer{405, "GET only\n"};
    }
    if (path == "/healthz") {
        return healthy ? HttpAnswer{200, "ok\n"} : HttpAnswer{503, "stopping\n"};
    }
    return HttpAnswer{200, metrics(), kMetricsContentType};
}

}  // namespace ov
