// The HTML page's figures as a person reads them: sizes in binary units
// with one decimal, the exact bytes kept for a hover, and shares of the
// volume's disk space. The report and the other exports keep exact bytes.
#pragma once

#include <cstdint>
#include <string>

namespace plenzor::report {

// A count, grouped as the report groups it: "1,234".
std::string PageFigure(int64_t value);

// A size in bytes: under 1 KiB as bytes ("0 B", "1,023 B"), else in KiB,
// MiB, GiB or TiB (1 KiB = 1024 bytes) with one decimal, rounded half up,
// the unit chosen so the figure stays below 1024 where a larger one exists
// ("1.0 MiB", never "1024.0 KiB"). A negative size gets a minus sign.
std::string SizeText(int64_t bytes);

// The exact size for a hover: "4,096 bytes", "1 byte".
std::string ExactBytes(int64_t bytes);

// An element of the given tag and class holding SizeText, its exact bytes
// in the title attribute: <td class="num" title="4,096 bytes">4.0 KiB</td>.
std::string SizeElement(std::string_view tag, std::string_view css_class,
                        int64_t bytes);

// `part` of `whole` in percent with one decimal: "83.3%". A part that is
// not zero but rounds to nothing is "<0.1%"; a whole of 0 gives "0.0%".
std::string PercentText(int64_t part, int64_t whole);

}  // namespace plenzor::report
