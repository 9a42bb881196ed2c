#include "report/usage_export.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace plenzor::report {
namespace {

// Keys in the order written, so a reader sees the name first.
using Json = nlohmann::ordered_json;

// RFC 4180: a field holding a comma, a quote or a line break is quoted, its
// quotes doubled.
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

void CsvRow(std::string& out, std::string_view block, std::string_view owner,
            std::string_view id, const UsageFigures& figures) {
  out += CsvField(block) + ',' + CsvField(owner) + ',' + std::string(id) + ',' +
         std::to_string(figures.files) + ',' + std::to_string(figures.bytes) +
         ',' + std::to_string(figures.disk_space) + "\r\n";
}

UsageFigures OwnerFigures(const OwnerEntry& entry) {
  return {entry.OwnerFiles, entry.OwnerSize, entry.OwnerDiskSpace};
}

UsageFigures GrandFigures(const GrandTotals& totals) {
  return {totals.TotalFiles, totals.TotalSize, totals.TotalDiskSpace};
}

void AddFigures(Json& object, const UsageFigures& figures) {
  object["files"] = figures.files;
  object["bytes"] = figures.bytes;
  object["disk_space"] = figures.disk_space;
}

Json OwnerJson(std::string_view name, uint32_t id,
               const UsageFigures& figures) {
  Json owner = {{"name", std::string(name)}, {"id", id}};
  AddFigures(owner, figures);
  return owner;
}

}  // namespace

std::string IsoTimeText(const platform::CalendarDate& date,
                        const platform::TimeOfDay& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", date.year,
                date.month, date.day, time.hour, time.minute, time.second);
  return text;
}

bool IsJsonExportName(std::string_view name) {
  constexpr std::string_view kJson = ".JSON";
  return name.size() >= kJson.size() &&
         name.substr(name.size() - kJson.size()) == kJson;
}

std::string CsvExport(const OwnerByBlock& blocks, const OwnerTable& owners,
                      const GrandTotals& totals) {
  std::string out = "block,owner,owner_id,files,bytes,disk_space\r\n";
  for (const BlockUsage& block : blocks.blocks()) {
    for (const OwnerUsage& owner : block.owners) {
      CsvRow(out, block.name, owner.name, std::to_string(owner.id),
             owner.figures);
    }
  }
  for (const BlockUsage& block : blocks.blocks()) {
    CsvRow(out, block.name, "*", "", block.totals);
  }
  for (size_t i = 1; i <= owners.OwnerCount(); ++i) {
    const OwnerEntry& entry = owners.Entry(i);
    CsvRow(out, "*", entry.OwnerName,
           std::to_string(blocks.OwnerId(entry.OwnerName)),
           OwnerFigures(entry));
  }
  CsvRow(out, "*", "*", "", GrandFigures(totals));
  return out;
}

std::string JsonExport(const ExportRun& run, const OwnerByBlock& blocks,
                       const OwnerTable& owners, const GrandTotals& totals) {
  Json block_list = Json::array();
  for (const BlockUsage& block : blocks.blocks()) {
    Json item = {{"name", block.name}};
    AddFigures(item, block.totals);
    item["owners"] = Json::array();
    for (const OwnerUsage& owner : block.owners) {
      item["owners"].push_back(OwnerJson(owner.name, owner.id, owner.figures));
    }
    block_list.push_back(std::move(item));
  }
  Json owner_list = Json::array();
  for (size_t i = 1; i <= owners.OwnerCount(); ++i) {
    const OwnerEntry& entry = owners.Entry(i);
    owner_list.push_back(OwnerJson(
        entry.OwnerName, blocks.OwnerId(entry.OwnerName), OwnerFigures(entry)));
  }
  Json document = {
      {"started", run.started},
      {"drive", run.drive},
      {"volume_path", run.volume_path},
      {"allocation_unit", run.allocation_unit},
      {"blocks", std::move(block_list)},
      {"owners", std::move(owner_list)},
  };
  Json grand = Json::object();
  AddFigures(grand, GrandFigures(totals));
  document["totals"] = std::move(grand);
  // Names are the host's bytes, escaped; a byte that is not UTF-8 is shown
  // as U+FFFD rather than failing the export.
  return document.dump(2, ' ', false,
                       nlohmann::json::error_handler_t::replace) +
         "\n";
}

}  // namespace plenzor::report
