// Writes the seed inputs made in code (seed_files.hpp) into the folder given, for scripts/fuzz.sh.

#include "tests/fuzz/seed_files.hpp"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_seeds FOLDER\n";
        return 2;
    }
    try {
        morvanta::fuzz::write_seeds(argv[1]);
    } catch (const std::exception& error) {
        std::cerr << "fuzz_seeds: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
