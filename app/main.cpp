/*
 * Prepares the console and interrupt cleanup, then runs the batch on UTF-8 arguments.
 */
#include "app/batch.hpp"
#include "platform/console.hpp"
#include "platform/interrupt.hpp"

int main(int argc, char** argv) {
    morvanta::prepare_console();
    morvanta::install_interrupt_cleanup();
    return morvanta::run_morvanta(morvanta::utf8_arguments(argc, argv));
}
