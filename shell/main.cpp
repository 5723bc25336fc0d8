/*
 * Hands the whole program to yanchu::run; main then returns zero implicitly.
 */
#include "gtk/run.hpp"

int main() {
    yanchu::run();
}
