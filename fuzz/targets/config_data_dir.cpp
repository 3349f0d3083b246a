// The data_dir key of config.toml: any text, taken from an absolute config folder, gives no
// folder or an absolute one.
#include "vantrel/storage/home/data_folder.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const auto dir = config_data_dir(fuzz::text(fuzz::input(data, size)), "/home/user/vantrel");
    if (dir) fuzz::check(dir->is_absolute());
    return 0;
}
