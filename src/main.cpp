/*
 * Hands the arguments to run_morvalen and exits with its result.
 */
#include "app/start_up.h"

int main(int argc, char **argv) {
    return run_morvalen(argc, argv);
}
