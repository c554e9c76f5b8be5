// One line read from each kind of input a system has; each system's line-reader test defines them.
#pragma once

#include <string>
#include <vector>

struct LineSource {
  const char* name;
  // Skips one line of input given whole to the source, whose writer then closes it; returns
  // what the next reader gets.
  std::string (*leftAfterOneLine)(const std::string& input);
};

extern const std::vector<LineSource> kLineSources;
