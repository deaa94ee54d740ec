// A stand-in for a program library: it links the pictures and nothing in the
// test refers to it.
int resourcesCarrier()
{
    return 0;
}
