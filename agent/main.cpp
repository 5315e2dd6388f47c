#include "agent/cycle.h"

// Command-line arguments are ignored: KORVANE.INI is the only configuration.
int main() {
    return agent_main();
}
