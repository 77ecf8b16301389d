# The two commands of the README. Everything else lives in scripts/.
.PHONY: test run

test:
	./scripts/install-deps
	./scripts/test

run:
	./scripts/run --check
	./scripts/install-deps
	./scripts/run
