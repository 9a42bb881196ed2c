// The layout of every line the program prints: the number masks and the TAB
// columns (counted from 1), in one place.
#pragma once

#include <string_view>

namespace plenzor::report {

// Masks of MaskedNumber. The report file's block lines give the files six
// positions; the console's block line and the owner rows give them seven.
inline constexpr std::string_view kBlockFilesMask = "##,###";
inline constexpr std::string_view kFilesMask = "###,###";
inline constexpr std::string_view kBytesMask = "#,###,###,###";
// The HTML page's figures: every digit a counter can hold, grouped.
inline constexpr std::string_view kPageFigureMask = "#,###,###,###,###,###,###";

// The console's echo line: name, size, owner.
inline constexpr int kEchoSizeColumn = 20;
inline constexpr int kEchoOwnerColumn = 30;

// The console's block line: label, then "Files: " and the figures.
inline constexpr int kConsoleBlockFiguresColumn = 20;

// The report file: block lines and owner rows put their figures here, and
// the heading lines end each heading in the last column of its figures.
inline constexpr int kBlockFiguresColumn = 30;
inline constexpr int kOwnerFiguresColumn = 29;
inline constexpr int kFilesHeadingColumn = 31;
inline constexpr int kFileSizeHeadingColumn = 40;
inline constexpr int kDiskSpaceHeadingColumn = 52;

}  // namespace plenzor::report
