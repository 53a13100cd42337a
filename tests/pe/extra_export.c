// Linked into a copy of the module: one export more than its .def names.
__declspec(dllexport) int PalvexExtraExport(void)
{
    return 0;
}
