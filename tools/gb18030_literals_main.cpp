// tarvo-gb18030-literals SOURCE_ROOT COPY_ROOT LIST STAMP: the build's copy of the sources
// for a compiler whose narrow literals can only be UTF-8 (cmake/Gb18030Literals.cmake),
// made as tools::CopySources says from the paths in the file LIST. STAMP is written last,
// so that the build runs the tool again only when a source has changed.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tools/gb18030_literals.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s SOURCE_ROOT COPY_ROOT LIST STAMP\n", argv[0]);
    return 2;
  }
  try {
    std::ifstream in(argv[3], std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[3]);
    const std::string list{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    tools::CopySources(argv[1], argv[2], list);
    std::ofstream(argv[4], std::ios::trunc) << "";
    std::filesystem::last_write_time(argv[4], std::filesystem::file_time_type::clock::now());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
