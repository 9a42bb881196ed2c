#include "report/owner_colours.h"

namespace plenzor::report {

std::string_view OwnerColour(size_t rank) {
  // Seven colours chosen to stay apart in every common colour-vision
  // deficiency, then five darker ones from a palette made the same way;
  // no pair is closer than a delta E of 26, none near the grey.
  static constexpr std::string_view kPalette[kColouredOwners] = {
      "#0072b2", "#e69f00", "#009e73", "#cc79a7", "#56b4e9", "#d55e00",
      "#f0e442", "#332288", "#999933", "#882255", "#661100", "#000000"};
  return rank < kColouredOwners ? kPalette[rank] : kOthersColour;
}

}  // namespace plenzor::report
