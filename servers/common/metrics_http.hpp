#pragma once
// The two plain HTTP pages of the servers: GET /metrics (the Prometheus text) and GET /healthz
// (200 "ok" while the server accepts). Any other method is refused with 405, a request with a
// body with 413; the servers answer every other path themselves (404, or their WebSocket).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

struct HttpAnswer {
    unsigned status = 200;
    std::string body;
    std::string contentType = "text/plain";
};

// path without its query. Nothing when the request is neither a metrics page nor has a body.
std::optional<HttpAnswer> answerMetricsRequest(std::string_view method, std::string_view path,
                                               bool hasBody, bool healthy,
                                               const std::function<std::string()>& metrics);

}  // namespace ov
