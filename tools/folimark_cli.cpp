// folimark_cli.cpp - the folimark command-line tool.
int main() { return 0; }
