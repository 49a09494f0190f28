#include "app/batch.hpp"
#include "platform/console.hpp"

int main(int argc, char** argv) {
    morvanta::prepare_console();
    return morvanta::run_morvanta(morvanta::utf8_arguments(argc, argv));
}
