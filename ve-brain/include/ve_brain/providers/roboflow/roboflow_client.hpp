#pragma once
// The detection and segmentation workflow client. Unlike the other clients it
// calls the service directly, not through the AI proxy: the key travels in the
// request body, never in a header, and request bodies are never logged. One
// attempt, no time limit of its own.
#include <asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "ve_brain/providers/hosts.hpp"
#include "ve_brain/providers/roboflow/segment_response.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/http/client.hpp"

namespace ve_brain::providers::roboflow {

struct RoboflowConfig {
    std::string api_key;
    std::string workspace;
    std::string workflow_id;
    ve_core::http::HttpClient http_client;
    // The service's address; https, or http to this machine only.
    std::string host = std::string(hosts::roboflow_serverless);
};

struct WorkflowRequest {
    std::string api_key;
    // "url" when `image_value` is the image's address, "base64" when it is the image.
    std::string image_type;
    // Sent unchanged.
    std::string image_value;
};

// {"api_key":…,"inputs":{"image":{"type":…,"value":…}}}, in that order.
std::string workflow_body(const WorkflowRequest& request);

// host + "/" + workspace + "/workflows/" + workflow id, each name one
// percent-encoded path segment.
std::string workflow_url(const RoboflowConfig& config);

// Every output's predictions, output after output; the top-level predictions
// only when there are no outputs. `config` outlives the awaited call.
asio::awaitable<ve_core::expected<std::vector<Prediction>, std::string>> run_workflow(const RoboflowConfig& config,
                                                                                       const WorkflowRequest& request);

// The workflow on the image at `image_url`, with the configuration's own key.
asio::awaitable<ve_core::expected<std::vector<Prediction>, std::string>> segment_image(const RoboflowConfig& config,
                                                                                        std::string_view image_url);

}  // namespace ve_brain::providers::roboflow
