/*
 * Stands in for the editor application: prints one line saying so and exits with success.
 */
#include <cstdio>

int main() {
    std::puts("Kestrova: the editor application is not built yet; only the engine's foundations exist.");
    return 0;
}
