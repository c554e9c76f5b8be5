"""The lab checker's parts (tools/lab-check): the lab table, the processors' facts, the checks
before any test runs, the switch probe's diagnosis, CTest's results and the grades."""
