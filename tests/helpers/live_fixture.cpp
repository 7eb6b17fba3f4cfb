// The live tests' sources, and the one instance of the live tests for each.
#include "live_fixture.h"

#include "platform/linux/sources/source_registry.h"

namespace live {

std::vector<source> sources()
{
    std::vector<source> all;
    for (const linux_layer::source_traits &t : linux_layer::SOURCE_LIST)
        all.push_back({t.name, t.records_facts, !t.kernel_programs || FORKLOG_HAS_BPF,
                       !t.whole_system, t.caps_areas});
    return all;
}

INSTANTIATE_TEST_SUITE_P(sources, live_test, ::testing::ValuesIn(sources()),
                         [](const ::testing::TestParamInfo<source> &info) {
                             return info.param.name;
                         });

} // namespace live
