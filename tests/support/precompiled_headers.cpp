// Nothing of its own: the target exists to compile the headers every test shares once.
