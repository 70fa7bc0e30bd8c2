# Commands for a fresh machine:
#   make run   - build (Release) and run the bundled example job
#   make test  - build and run every test through CTest
#   make bench - build and run the benchmarks
#   make python - the Python package korva in build/python
# run and test first check that the Debian packages they need are installed
# (tools/need_packages.sh): as root they install the missing ones, otherwise
# they print the apt-get line and stop.
BUILD ?= build
JOBS ?= 2
EXAMPLE ?= examples/si222_cu

PS ?= $(EXAMPLE).ps

# Debian packages of the program, and of the whole test suite.
RUN_PACKAGES = cmake g++ make
PYTHON_PACKAGES = python3 python3-dev pybind11-dev python3-numpy
TEST_PACKAGES = $(RUN_PACKAGES) $(PYTHON_PACKAGES) libgtest-dev ghostscript python3-gemmi python3-pytest \
  python3-pandas python3-distributed python3-h5py libxrl-dev chromium chromium-driver python3-selenium

.PHONY: all configure build run test bench plot clean python

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

# The program alone.
build: configure
	cmake --build $(BUILD) -j $(JOBS) --target korva

run:
	@tools/need_packages.sh $(RUN_PACKAGES)
	@$(MAKE) --no-print-directory build
	cd $(dir $(EXAMPLE)) && ../$(BUILD)/korva < $(notdir $(EXAMPLE)).job > $(notdir $(EXAMPLE)).lis; \
	  status=$$?; cat $(notdir $(EXAMPLE)).lis; exit $$status

test:
	@tools/need_packages.sh $(TEST_PACKAGES)
	@$(MAKE) --no-print-directory configure
	cmake --build $(BUILD) -j $(JOBS) --target korva korva-map korva_tests
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Python package: PYTHONPATH=build/python python3 -c "import korva".
# The program comes along: the CIF import runs it to fit drumin.
python:
	@tools/need_packages.sh $(RUN_PACKAGES) $(PYTHON_PACKAGES)
	@$(MAKE) --no-print-directory configure
	cmake --build $(BUILD) -j $(JOBS) --target korva korva_python

# Benchmarks (Google Benchmark, not part of make test); pass a filter with
# BENCH_ARGS=--benchmark_filter=whole_job
bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target korva_bench
	$(BUILD)/korva_bench $(BENCH_ARGS)

# A plot file as PDF and PNG beside it (ghostscript): make plot PS=path/to/file.ps
plot:
	gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile=$(basename $(PS)).pdf $(PS)
	gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r100 -sOutputFile=$(basename $(PS)).png $(PS)
	@echo "wrote $(basename $(PS)).pdf and $(basename $(PS)).png"

clean:
	rm -rf $(BUILD)

# Every fuzz target (tests/fuzz/fuzz_*.cpp, clang and libFuzzer) for a fixed
# budget each: make fuzz FUZZ_SECONDS=600
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz:
	tools/fuzz.sh
	for t in tests/fuzz/fuzz_*.cpp; do \
	  name=$$(basename $$t .cpp); name=$${name#fuzz_}; name=$${name%_reader}; \
	  tools/fuzz.sh $$name $(FUZZ_SECONDS) || exit 1; \
	done
