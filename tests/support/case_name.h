// Names each instance of a parameterised test after its case's `name`, so a
// failure says which case it was.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace battery::test {

struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& instance) const {
    return instance.param.name;
  }
};

}  // namespace battery::test
