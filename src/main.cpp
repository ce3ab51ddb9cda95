/*
 * Starts the program by handing all control to qm::run.
 */
#include "app/run.hpp"

int main() { qm::run(); }
