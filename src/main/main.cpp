#include <pelmo/program/run.h>

int main() { pelmo::program::run(); }
