#include "report/usage_export.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace plenzor::report {
namespace {

// Keys in the order written, so a reader sees the name first.
using Json = nlohmann::ordered_json;

// A name a spreadsheet would run as a formula (a cell beginning with "=",
// "+", "-" or "@", or with a TAB or CR that it drops before looking) gets
// a leading apostrophe, which shows it as text.
bool LooksLikeFormula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) !=
                              std::string_view::npos;
}

// A name's cell: neutralised as above, then as RFC 4180 has it, quoted
// when it holds a comma, a quote or a line break, its quotes doubled.
std::string CsvField(std::string_view text) {
  std::string cell = LooksLikeFormula(text) ? "'" : "";
  cell += text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

void CsvRow(std::string& out, std::string_view block, std::string_view owner,
            std::string_view id, const UsageFigures& figures) {
  out += CsvField(block) + ',' + CsvField(owner) + ',' + std::string(id) + ',' +
         std::to_string(figures.files) + ',' + std::to_string(figures.bytes) +
         ',' + std::to_string(figures.disk_space) + ',' +
         std::to_string(figures.allocated) + "\r\n";
}

// The report's grand totals, and the allocated bytes of every block.
UsageFigures GrandFigures(const GrandTotals& totals,
                          const OwnerByBlock& blocks) {
  UsageFigures grand{totals.TotalFiles, totals.TotalSize,
                     totals.TotalDiskSpace};
  for (const BlockUsage& block : blocks.blocks()) {
    AddToCounter(grand.allocated,
                 static_cast<uint64_t>(block.totals.allocated));
  }
  return grand;
}

void AddFigures(Json& object, const UsageFigures& figures) {
  object["files"] = figures.files;
  object["bytes"] = figures.bytes;
  object["disk_space"] = figures.disk_space;
  object["allocated"] = figures.allocated;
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

std::string CsvExport(const OwnerByBlock& blocks, const GrandTotals& totals) {
  std::string out = "block,owner,owner_id,files,bytes,disk_space,allocated\r\n";
  for (const BlockUsage& block : blocks.blocks()) {
    for (const OwnerUsage& owner : block.owners) {
      CsvRow(out, block.name, owner.name, std::to_string(owner.id),
             owner.figures);
    }
  }
  for (const BlockUsage& block : blocks.blocks()) {
    CsvRow(out, block.name, "*", "", block.totals);
  }
  for (const OwnerUsage& owner : blocks.RunOwners()) {
    CsvRow(out, "*", owner.name, std::to_string(owner.id), owner.figures);
  }
  CsvRow(out, "*", "*", "", GrandFigures(totals, blocks));
  return out;
}

std::string JsonExport(const ExportRun& run, const OwnerByBlock& blocks,
                       const GrandTotals& totals) {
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
  for (const OwnerUsage& owner : blocks.RunOwners()) {
    owner_list.push_back(OwnerJson(owner.name, owner.id, owner.figures));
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
  AddFigures(grand, GrandFigures(totals, blocks));
  document["totals"] = std::move(grand);
  // Names are the host's bytes, escaped; a byte that is not UTF-8 is shown
  // as U+FFFD rather than failing the export.
  return document.dump(2, ' ', false,
                       nlohmann::json::error_handler_t::replace) +
         "\n";
}

}  // namespace plenzor::report
