/*
 * Keeps the steps that the new names share with the last call, drops the rest and resolves only
 * what follows.
 */
#include "platform/host/path_memo.h"

#include "platform/name_escape.h"

namespace plenzor::platform {

DosError PathMemo::Resolve(const std::string& root,
                           const std::vector<std::string_view>& names,
                           const ResolveOne& resolve_one, std::string& host_path,
                           std::vector<std::string>* spelled) {
  if (root != root_) {
    root_ = root;
    // The steps hold host paths below the old root.
    steps_.clear();
  }
  size_t known = 0;
  while (known < steps_.size() && known < names.size() &&
         steps_[known].dos_name == names[known]) {
    ++known;
  }
  // After A, B, C, a call for A, B, D leaves known at 2: C goes and only D is looked up.
  steps_.resize(known);

  if (spelled != nullptr) {
    spelled->clear();
    for (const Step& step : steps_) spelled->push_back(step.spelled);
  }
  host_path = known == 0 ? root_ : steps_.back().host_path;
  std::string host_name;
  std::string child_path;
  for (size_t i = known; i < names.size(); ++i) {
    if (const DosError error =
            resolve_one(host_path, names[i], host_name, child_path); error != DosError::kNone) {
      return error;
    }
    host_path = child_path;
    // Remembered only after success, so on an error host_path and spelled end at the last name
    // that resolved.
    steps_.push_back(Step{std::string(names[i]), EscapeName(host_name), child_path});
    if (spelled != nullptr) spelled->push_back(steps_.back().spelled);
  }
  return DosError::kNone;
}

}  // namespace plenzor::platform
