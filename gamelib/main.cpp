// main.cpp: the process entry, which hands over to the program's WinMain.
#include "gamelib.h"

int main(int, char **) { return WinMain(nullptr, nullptr, nullptr, 1); }
