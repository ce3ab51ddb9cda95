#include "lib/run.hpp"

int main() { qm::run(); }
