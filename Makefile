# Convenience front end to CMake: `make test` configures, builds and runs every
# test; `make demo` runs the tool on the bundled samples.
BUILD ?= build
MAKEFLAGS += --no-print-directory
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all build test demo clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The demo builds the two programs alone, its build log shown only when the
# build fails, so that the demonstration is what the terminal shows.
demo:
	@echo "Building rnbatch and FLIP.EXE in $(BUILD) (the log: $(BUILD)/demo-build.log) ..."
	@mkdir -p $(BUILD)
	@{ [ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(CMAKE_FLAGS); } > $(BUILD)/demo-build.log 2>&1 && \
	  cmake --build $(BUILD) -j $(JOBS) --target rnbatch flip >> $(BUILD)/demo-build.log 2>&1 || \
	  { cat $(BUILD)/demo-build.log; exit 1; }
	@bash samples/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
