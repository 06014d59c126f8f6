// Links every object of the core libraries with the fake layer alone: a layer call the fake does
// not give (or that only the Linux layer gives) fails this link. Running it checks nothing more.
int main() { return 0; }
