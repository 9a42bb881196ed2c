#include "report/usage_export.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "report/directory_usage.h"
#include "report/export_name.h"
#include "report/text_sink.h"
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

// A directory row's last cells; `columns` false without /D:.
struct RowPlace {
  bool columns = false;
  int depth = 0;  // 0: a row of the blocks, its cells empty
  std::string_view directory;
  std::string_view skipped;
};

void CsvRow(TextSink& sink, std::string_view block, std::string_view owner,
            std::string_view id, const UsageFigures& figures,
            const RowChange& change = {}, const RowPlace& place = {}) {
  std::string out = CsvField(block) + ',' + CsvField(owner) + ',' +
                    std::string(id) + ',' + std::to_string(figures.files) +
                    ',' + std::to_string(figures.bytes) + ',' +
                    std::to_string(figures.disk_space) + ',' +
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
  if (place.columns) {
    if (place.depth == 0) {
      out += ",,,";
    } else {
      out += ',' + std::to_string(place.depth) + ',' +
             CsvField(place.directory) + ',' + std::string(place.skipped);
    }
  }
  out += "\r\n";
  sink.Put(out);
}

// What is gone: no figures now, each one's figures before taken off.
Change GoneChange(const UsageFigures& before) {
  return {Presence::kGone, UsageFigures{}.Less(before)};
}

// Whether the directories were compared: /H: and both runs kept them.
bool DirectoriesCompared(const UsageGrowth* growth,
                         const DirectoryUsage& directories) {
  return growth != nullptr && growth->has_previous &&
         !growth->directories.empty() &&
         growth->directories.size() == directories.directories().size();
}

// The growth a directory's change cells are made from: none without /H:;
// one of no earlier run, for empty cells, where its runs were not both
// kept to a depth.
const UsageGrowth* DirectoryCells(const UsageGrowth* growth,
                                  const DirectoryUsage& directories) {
  static const UsageGrowth kNotCompared;
  if (growth == nullptr) return nullptr;
  return DirectoriesCompared(growth, directories) ? growth : &kNotCompared;
}

// The kept directories' rows, in walk order, then those gone.
void CsvDirectoryRows(TextSink& out, const DirectoryUsage& directories,
                      const UsageGrowth* growth) {
  DirectoryPathCursor paths;
  const std::vector<DirectoryNode>& nodes = directories.directories();
  const std::vector<OwnerUsage>& owners = directories.owners();
  const bool compared = DirectoriesCompared(growth, directories);
  const UsageGrowth* cells = DirectoryCells(growth, directories);
  std::string_view block;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const DirectoryNode& node = nodes[i];
    if (node.depth == 1) block = node.name;
    const std::string skipped = SkippedText(node);
    const RowPlace place{true, node.depth, paths.Next(node), skipped};
    for (size_t o = 0; o < node.owners.size(); ++o) {
      const DirectoryOwner& share = node.owners[o];
      const OwnerUsage& owner = owners[share.owner];
      CsvRow(out, block, owner.name, std::to_string(owner.id), share.figures,
             {cells, compared ? growth->directories[i].owners[o] : Change{}},
             place);
    }
    if (compared) {
      for (const OwnerUsage& owner : growth->directories[i].gone) {
        CsvRow(out, block, owner.name, std::to_string(owner.id), {},
               {growth, GoneChange(owner.figures)}, place);
      }
    }
    CsvRow(out, block, "*", "", node.totals,
           {cells, compared ? growth->directories[i].directory : Change{}},
           place);
  }
  if (!compared) return;
  for (const platform::HistoryDirectory& gone : growth->gone_directories) {
    const RowPlace place{true, gone.depth, gone.path, gone.skipped};
    for (const OwnerUsage& owner : gone.owners) {
      CsvRow(out, gone.block, owner.name, std::to_string(owner.id), {},
             {growth, GoneChange(owner.figures)}, place);
    }
    CsvRow(out, gone.block, "*", "", {}, {growth, GoneChange(gone.figures)},
           place);
  }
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

// A gone owner: no figures now, its figures before taken off.
Json GoneOwnerJson(const OwnerUsage& owner, const UsageGrowth* growth) {
  Json item = OwnerJson(owner.name, owner.id, {});
  AddChange(item, growth, GoneChange(owner.figures));
  return item;
}

// A value as dump(2) writes it `indent` spaces into a document: every line
// after its first indented. A name holds no line break once dumped.
std::string Indented(const Json& value, size_t indent) {
  const std::string text = value.dump(2);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
  return out;
}

// A kept directory's object without its children: with `growth`, it and
// each of its owners with its status and change, its gone owners after
// the others.
Json DirectoryJson(const DirectoryUsage& directories, size_t i,
                   const UsageGrowth* growth) {
  const DirectoryNode& node = directories.directories()[i];
  const std::vector<OwnerUsage>& owners = directories.owners();
  const bool compared = DirectoriesCompared(growth, directories);
  const UsageGrowth* cells = DirectoryCells(growth, directories);
  Json item = {{"name", ExportName(node.name)}};
  AddFigures(item, node.totals);
  AddChange(item, cells,
            compared ? growth->directories[i].directory : Change{});
  item["skipped"] = node.skipped ? Json(SkippedText(node)) : Json(nullptr);
  Json owner_list = Json::array();
  for (size_t o = 0; o < node.owners.size(); ++o) {
    const OwnerUsage& owner = owners[node.owners[o].owner];
    Json entry = OwnerJson(owner.name, owner.id, node.owners[o].figures);
    AddChange(entry, cells,
              compared ? growth->directories[i].owners[o] : Change{});
    owner_list.push_back(std::move(entry));
  }
  if (compared) {
    for (const OwnerUsage& owner : growth->directories[i].gone) {
      owner_list.push_back(GoneOwnerJson(owner, growth));
    }
  }
  item["owners"] = std::move(owner_list);
  return item;
}

// The kept directories from nodes[first] on, as long as they are at
// `depth`, each with its sub-tree as its "children": the array dump(2)
// would write `indent` spaces in, written one directory at a time, so the
// tree is never made whole.
void PutDirectoryList(TextSink& out, const DirectoryUsage& directories,
                      size_t first, size_t end, int depth,
                      const UsageGrowth* growth, size_t indent) {
  const std::vector<DirectoryNode>& nodes = directories.directories();
  const std::string item_indent(indent + 2, ' ');
  bool any = false;
  for (size_t i = first; i < end && nodes[i].depth == depth;
       i += nodes[i].subtree) {
    out.Put(any ? ",\n" : "[\n");
    any = true;
    out.Put(item_indent);
    // Its last member comes next: the object's closing line goes.
    std::string item =
        Indented(DirectoryJson(directories, i, growth), indent + 2);
    item.resize(item.size() - (indent + 2) - 2);
    out.Put(item);
    out.Put(",\n" + item_indent + "  \"children\": ");
    PutDirectoryList(out, directories, i + 1, i + nodes[i].subtree, depth + 1,
                     growth, indent + 4);
    out.Put("\n" + item_indent + "}");
  }
  out.Put(any ? "\n" + std::string(indent, ' ') + "]" : "[]");
}

// The directories of the earlier run that are no more, by path: the array
// dump(2) would write `indent` spaces in, one directory at a time.
void PutGoneDirectories(TextSink& out, const UsageGrowth& growth,
                        size_t indent) {
  const std::string item_indent(indent + 2, ' ');
  bool any = false;
  for (const platform::HistoryDirectory& gone : growth.gone_directories) {
    Json item = {{"path", gone.path}, {"depth", gone.depth}};
    AddFigures(item, {});
    AddChange(item, &growth, GoneChange(gone.figures));
    item["skipped"] = gone.skipped.empty() ? Json(nullptr) : Json(gone.skipped);
    Json owner_list = Json::array();
    for (const OwnerUsage& owner : gone.owners) {
      owner_list.push_back(GoneOwnerJson(owner, &growth));
    }
    item["owners"] = std::move(owner_list);
    out.Put(any ? ",\n" : "[\n");
    any = true;
    out.Put(item_indent + Indented(item, indent + 2));
  }
  out.Put(any ? "\n" + std::string(indent, ' ') + "]" : "[]");
}

// The blocks in report order, each with its owners, the gone after the
// others; then, compared with an earlier run, the blocks gone.
Json BlocksJson(const OwnerByBlock& blocks, const UsageGrowth* growth) {
  const bool compared = growth != nullptr && growth->has_previous;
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
        item["owners"].push_back(GoneOwnerJson(owner, growth));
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
        item["owners"].push_back(GoneOwnerJson(owner, growth));
      }
      block_list.push_back(std::move(item));
    }
  }
  return block_list;
}

// The run's owners with their totals, then those gone.
Json RunOwnersJson(const OwnerByBlock& blocks, const UsageGrowth* growth) {
  const bool compared = growth != nullptr && growth->has_previous;
  Json owner_list = Json::array();
  const std::vector<OwnerUsage> owners = blocks.RunOwners();
  for (size_t o = 0; o < owners.size(); ++o) {
    Json entry = OwnerJson(owners[o].name, owners[o].id, owners[o].figures);
    AddChange(entry, growth, compared ? growth->owners[o] : Change{});
    owner_list.push_back(std::move(entry));
  }
  if (compared) {
    for (const OwnerUsage& owner : growth->gone_owners) {
      owner_list.push_back(GoneOwnerJson(owner, growth));
    }
  }
  return owner_list;
}

// The document but the directories: the run, the blocks, the owners and
// the grand totals.
Json RunDocument(const ExportRun& run, const OwnerByBlock& blocks,
                 const UsageFigures& totals, const UsageGrowth* growth) {
  const bool compared = growth != nullptr && growth->has_previous;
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
  document["blocks"] = BlocksJson(blocks, growth);
  document["owners"] = RunOwnersJson(blocks, growth);
  Json grand = Json::object();
  AddFigures(grand, totals);
  AddChange(grand, growth, compared ? growth->totals : Change{});
  document["totals"] = std::move(grand);
  return document;
}

// The document's members that /D: adds, each after a comma, as dump(2)
// would write them: "depth", "directories" and, compared, the gone.
void PutDirectoryMembers(TextSink& out, const DirectoryUsage& directories,
                         const UsageGrowth* growth) {
  out.Put(",\n  \"depth\": " + std::to_string(directories.depth()) +
          ",\n  \"directories\": ");
  PutDirectoryList(out, directories, 0, directories.directories().size(), 1,
                   growth, 2);
  if (DirectoriesCompared(growth, directories)) {
    out.Put(",\n  \"gone_directories\": ");
    PutGoneDirectories(out, *growth, 2);
  }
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

void CsvExport(TextSink& out, const OwnerByBlock& blocks,
               const UsageFigures& totals, const UsageGrowth* growth,
               const DirectoryUsage* directories) {
  out.Put("block,owner,owner_id,files,bytes,disk_space,allocated");
  if (growth != nullptr) {
    out.Put(
        ",status,files_change,bytes_change,disk_space_change,"
        "allocated_change");
  }
  if (directories != nullptr) out.Put(",depth,directory,skipped");
  out.Put("\r\n");
  // Every row of the blocks gets the directory columns, empty.
  const RowPlace blocks_place{directories != nullptr, 0, {}, {}};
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
             change(compared ? &growth->blocks[b].owners : nullptr, o),
             blocks_place);
    }
    if (compared) {
      for (const OwnerUsage& owner : growth->blocks[b].gone) {
        CsvRow(out, block.name, owner.name, std::to_string(owner.id), {},
               {growth, GoneChange(owner.figures)}, blocks_place);
      }
    }
  }
  if (compared) {
    for (const BlockUsage& block : growth->gone_blocks) {
      for (const OwnerUsage& owner : block.owners) {
        CsvRow(out, block.name, owner.name, std::to_string(owner.id), {},
               {growth, GoneChange(owner.figures)}, blocks_place);
      }
    }
  }
  for (size_t b = 0; b < list.size(); ++b) {
    CsvRow(out, list[b].name, "*", "", list[b].totals,
           compared ? RowChange{growth, growth->blocks[b].block}
                    : RowChange{growth, {}},
           blocks_place);
  }
  if (compared) {
    for (const BlockUsage& block : growth->gone_blocks) {
      CsvRow(out, block.name, "*", "", {}, {growth, GoneChange(block.totals)},
             blocks_place);
    }
  }
  const std::vector<OwnerUsage> owners = blocks.RunOwners();
  for (size_t o = 0; o < owners.size(); ++o) {
    CsvRow(out, "*", owners[o].name, std::to_string(owners[o].id),
           owners[o].figures, change(compared ? &growth->owners : nullptr, o),
           blocks_place);
  }
  if (compared) {
    for (const OwnerUsage& owner : growth->gone_owners) {
      CsvRow(out, "*", owner.name, std::to_string(owner.id), {},
             {growth, GoneChange(owner.figures)}, blocks_place);
    }
  }
  CsvRow(out, "*", "*", "", totals,
         {growth, compared ? growth->totals : Change{}}, blocks_place);
  if (directories != nullptr) CsvDirectoryRows(out, *directories, growth);
  out.Flush();
}

void JsonExport(TextSink& out, const ExportRun& run, const OwnerByBlock& blocks,
                const UsageFigures& totals, const UsageGrowth* growth,
                const DirectoryUsage* directories) {
  // Every name is valid UTF-8 by now (ExportName).
  std::string text = RunDocument(run, blocks, totals, growth).dump(2);
  if (directories != nullptr) {
    // The directories are the document's last members, written after
    // what is above them: its closing line waits for them.
    text.resize(text.size() - 2);
    out.Put(text);
    PutDirectoryMembers(out, *directories, growth);
    out.Put("\n}\n");
  } else {
    out.Put(text + "\n");
  }
  out.Flush();
}

}  // namespace plenzor::report
