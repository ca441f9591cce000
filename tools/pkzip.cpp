// Placeholder until the work-alikes land.
int main() { return 1; }
