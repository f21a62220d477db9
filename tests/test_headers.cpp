// The program whose precompiled headers every test executable reuses; it has nothing of its own.
int main() { return 0; }
