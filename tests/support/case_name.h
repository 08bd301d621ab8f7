#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tarsel::testing {

// For test names in a table of cases whose type has a `name` member.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

}  // namespace tarsel::testing
