#include "report/usage_export.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "report/export_name.h"
#include "report/usage_growth.h"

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
  const std::string name = ExportName(text);
  std::string cell = LooksLikeFormula(name) ? "'" : "";
  cell += name;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string_view PresenceText(Presence presence) {
  switch (presence) {
    case Presence::kNew:
      return "new";
    case Presence::kGone:
      return "gone";
    default:
      return "same";
  }
}

// A row's change cells: empty without a history; status and the four
// changes with one; status and changes empty where it had no earlier run.
struct RowChange {
  const UsageGrowth* growth = nullptr;
  Change change;
};

void CsvRow(std::string& out, std::string_view block, std::string_view owner,
            std::string_view id, const UsageFigures& figures,
            const RowChange& change = {}) {
  out += CsvField(block) + ',' + CsvField(owner) + ',' + std::string(id) + ',' +
         std::to_string(figures.files) + ',' + std::to_string(figures.bytes) +
         ',' + std::to_string(figures.disk_space) + ',' +
         std::to_string(figures.allocated);
  if (change.growth != nullptr) {
    if (change.growth->has_previous) {
      const UsageFigures& by = change.change.by;
      out += ',' + std::string(PresenceText(change.change.presence)) + ',' +
             std::to_string(by.files) + ',' + std::to_string(by.bytes) + ',' +
             std::to_string(by.disk_space) + ',' + std::to_string(by.allocated);
    } else {
      out += ",,,,,";
    }
  }
  out += "\r\n";
}

// What is gone: no figures now, each one's figures before taken off.
Change GoneChange(const UsageFigures& before) {
  return {Presence::kGone, UsageFigures{}.Less(before)};
}

void AddFigures(Json& object, const UsageFigures& figures) {
  object["files"] = figures.files;
  object["bytes"] = figures.bytes;
  object["disk_space"] = figures.disk_space;
  object["allocated"] = figures.allocated;
}

Json OwnerJson(std::string_view name, uint32_t id,
               const UsageFigures& figures) {
  Json owner = {{"name", ExportName(name)}, {"id", id}};
  AddFigures(owner, figures);
  return owner;
}

// An object's "status" and "change", with a history; null where it had no
// earlier run.
void AddChange(Json& object, const UsageGrowth* growth, const Change& change) {
  if (growth == nullptr) return;
  if (!growth->has_previous) {
    object["status"] = nullptr;
    object["change"] = nullptr;
    return;
  }
  object["status"] = std::string(PresenceText(change.presence));
  Json by = Json::object();
  AddFigures(by, change.by);
  object["change"] = std::move(by);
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

std::string CsvExport(const OwnerByBlock& blocks, const UsageFigures& totals,
                      const UsageGrowth* growth) {
  std::string out = "block,owner,owner_id,files,bytes,disk_space,allocated";
  if (growth != nullptr) {
    out +=
        ",status,files_change,bytes_change,disk_space_change,"
        "allocated_change";
  }
  out += "\r\n";
  const bool compared = growth != nullptr && growth->has_previous;
  const auto change = [growth, compared](const std::vector<Change>* list,
                                         size_t i) {
    return RowChange{growth, compared ? (*list)[i] : Change{}};
  };
  const std::vector<BlockUsage>& list = blocks.blocks();
  for (size_t b = 0; b < list.size(); ++b) {
    const BlockUsage& block = list[b];
    for (size_t o = 0; o < block.owners.size(); ++o) {
      const OwnerUsage& owner = block.owners[o];
      CsvRow(out, block.name, owner.name, std::to_string(owner.id),
             owner.figures,
             change(compared ? &growth->blocks[b].owners : nullptr, o));
    }
    if (compared) {
      for (const OwnerUsage& owner : growth->blocks[b].gone) {
        CsvRow(out, block.name, owner.name, std::to_string(owner.id), {},
               {growth, GoneChange(owner.figures)});
      }
    }
  }
  if (compared) {
    for (const BlockUsage& block : growth->gone_blocks) {
      for (const OwnerUsage& owner : block.owners) {
        CsvRow(out, block.name, owner.name, std::to_string(owner.id), {},
               {growth, GoneChange(owner.figures)});
      }
    }
  }
  for (size_t b = 0; b < list.size(); ++b) {
    CsvRow(out, list[b].name, "*", "", list[b].totals,
           compared ? RowChange{growth, growth->blocks[b].block}
                    : RowChange{growth, {}});
  }
  if (compared) {
    for (const BlockUsage& block : growth->gone_blocks) {
      CsvRow(out, block.name, "*", "", {}, {growth, GoneChange(block.totals)});
    }
  }
  const std::vector<OwnerUsage> owners = blocks.RunOwners();
  for (size_t o = 0; o < owners.size(); ++o) {
    CsvRow(out, "*", owners[o].name, std::to_string(owners[o].id),
           owners[o].figures, change(compared ? &growth->owners : nullptr, o));
  }
  if (compared) {
    for (const OwnerUsage& owner : growth->gone_owners) {
      CsvRow(out, "*", owner.name, std::to_string(owner.id), {},
             {growth, GoneChange(owner.figures)});
    }
  }
  CsvRow(out, "*", "*", "", totals,
         {growth, compared ? growth->totals : Change{}});
  return out;
}

std::string JsonExport(const ExportRun& run, const OwnerByBlock& blocks,
                       const UsageFigures& totals, const UsageGrowth* growth) {
  const bool compared = growth != nullptr && growth->has_previous;
  const auto gone_owner = [growth](const OwnerUsage& owner) {
    Json item = OwnerJson(owner.name, owner.id, {});
    AddChange(item, growth, GoneChange(owner.figures));
    return item;
  };
  Json block_list = Json::array();
  const std::vector<BlockUsage>& list = blocks.blocks();
  for (size_t b = 0; b < list.size(); ++b) {
    const BlockUsage& block = list[b];
    Json item = {{"name", ExportName(block.name)}};
    AddFigures(item, block.totals);
    AddChange(item, growth, compared ? growth->blocks[b].block : Change{});
    item["owners"] = Json::array();
    for (size_t o = 0; o < block.owners.size(); ++o) {
      const OwnerUsage& owner = block.owners[o];
      Json entry = OwnerJson(owner.name, owner.id, owner.figures);
      AddChange(entry, growth,
                compared ? growth->blocks[b].owners[o] : Change{});
      item["owners"].push_back(std::move(entry));
    }
    if (compared) {
      for (const OwnerUsage& owner : growth->blocks[b].gone) {
        item["owners"].push_back(gone_owner(owner));
      }
    }
    block_list.push_back(std::move(item));
  }
  if (compared) {
    for (const BlockUsage& block : growth->gone_blocks) {
      Json item = {{"name", ExportName(block.name)}};
      AddFigures(item, {});
      AddChange(item, growth, GoneChange(block.totals));
      item["owners"] = Json::array();
      for (const OwnerUsage& owner : block.owners) {
        item["owners"].push_back(gone_owner(owner));
      }
      block_list.push_back(std::move(item));
    }
  }
  Json owner_list = Json::array();
  const std::vector<OwnerUsage> owners = blocks.RunOwners();
  for (size_t o = 0; o < owners.size(); ++o) {
    Json entry = OwnerJson(owners[o].name, owners[o].id, owners[o].figures);
    AddChange(entry, growth, compared ? growth->owners[o] : Change{});
    owner_list.push_back(std::move(entry));
  }
  if (compared) {
    for (const OwnerUsage& owner : growth->gone_owners) {
      owner_list.push_back(gone_owner(owner));
    }
  }
  Json document = {
      {"started", run.started},
      {"drive", ExportName(run.drive)},
      {"volume_path", ExportName(run.volume_path)},
      {"allocation_unit", run.allocation_unit},
  };
  if (growth != nullptr) {
    document["previous_started"] =
        compared ? Json(growth->since) : Json(nullptr);
  }
  document["blocks"] = std::move(block_list);
  document["owners"] = std::move(owner_list);
  Json grand = Json::object();
  AddFigures(grand, totals);
  AddChange(grand, growth, compared ? growth->totals : Change{});
  document["totals"] = std::move(grand);
  // Every name is valid UTF-8 by now (ExportName).
  return document.dump(2) + "\n";
}

}  // namespace plenzor::report
