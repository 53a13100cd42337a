/* Ends at once with a code of its own, so that a start that ran to its end
   can be told from one that died on the way. */
int main(void)
{
    return 42;
}
