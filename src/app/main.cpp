#include "app/run.h"

int main(int argc, char** argv) { return corvalen::app::run(argc, argv); }
