#pragma once

#include "base/errors.hpp"
#include "base/json.hpp"
#include "pdf/pdf.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The page tools: one qpdf run per request, written through the safe-write protocol.
namespace quorvane::pdf {

enum class Tool { merge, extract, delete_pages, reorder, rotate, compress };

std::string_view name(Tool tool) noexcept;
// One of "merge", "extract", "delete", "reorder", "rotate", "compress".
json::Read<Tool> read_tool(const json::Value& v);

struct ToolRequest {
    Tool tool = Tool::merge;
    std::vector<std::string> inputs;
    std::string pages;
    std::uint16_t angle = 0;
    std::string quality;
};
// An object with all five keys, or an array of the five values in order.
json::Read<ToolRequest> read_tool_request(const json::Value& v);

struct ToolResult {
    std::string path;
    std::uint32_t pages = 0;
    std::uint64_t original_size = 0;
    std::uint64_t final_size = 0;
};
void to_json(nlohmann::ordered_json& out, const ToolResult& r);

struct TargetResult {
    std::string path;
    std::uint32_t pages = 0;
    std::uint64_t original_size = 0;
    std::uint64_t final_size = 0;
    std::uint64_t target_bytes = 0;
    bool target_met = false;
    std::string applied_quality;
};
void to_json(nlohmann::ordered_json& out, const TargetResult& r);

// The user's page list ("1-3, 7") against a page count; "PAGE_RANGE" for anything else.
Result<std::vector<std::uint32_t>> page_selection(std::string_view text, std::uint32_t count);

}  // namespace quorvane::pdf
