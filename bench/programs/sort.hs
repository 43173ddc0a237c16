-- sort: the same 40,000 pseudo-random numbers sorted by a quicksort that partitions with
-- filter and partial applications of comparisons, and by a merge sort with a comparison
-- function (the one Zelk's prelude has); a checksum of each result, folded with a known function.

rand :: Int -> Int
rand x = ((x * 75) + 74) `rem` 65537

randoms :: Int -> [Int]
randoms n = take n (iterate rand 42)

below :: Int -> Int -> Bool
below p x = x < p

atLeast :: Int -> Int -> Bool
atLeast p x = x >= p

qsort :: [Int] -> [Int]
qsort xs = case xs of
  [] -> []
  (p : rest) -> qsort (filter (below p) rest) ++ (p : qsort (filter (atLeast p) rest))

-- A stable merge sort: singletons merged in pairs until one run is left.
sortBy :: (a -> a -> Ordering) -> [a] -> [a]
sortBy cmp xs = mergeAll cmp (map (: []) xs)

mergeAll :: (a -> a -> Ordering) -> [[a]] -> [a]
mergeAll cmp runs = case runs of
  [] -> []
  (run : rest) -> case rest of
    [] -> run
    _ -> mergeAll cmp (mergePairs cmp runs)

mergePairs :: (a -> a -> Ordering) -> [[a]] -> [[a]]
mergePairs cmp runs = case runs of
  (a : b : more) -> merge cmp a b : mergePairs cmp more
  _ -> runs

merge :: (a -> a -> Ordering) -> [a] -> [a] -> [a]
merge cmp xs ys = case xs of
  [] -> ys
  (x : xrest) -> case ys of
    [] -> xs
    (y : yrest) -> case cmp y x of
      LT -> y : merge cmp xs yrest
      _ -> x : merge cmp xrest ys

descending :: Int -> Int -> Ordering
descending a b = compare b a

mix :: Int -> Int -> Int
mix acc x = ((acc * 31) + x) `rem` 1000003

-- An Int accumulator computed at each step.
foldlInt :: (Int -> a -> Int) -> Int -> [a] -> Int
foldlInt f z xs = case xs of
  [] -> z
  (x : rest) -> let a = f z x in a `seq` foldlInt f a rest

check :: [Int] -> Int
check = foldlInt mix 0

main :: IO ()
main = print (check (qsort (randoms 40000)) + check (sortBy descending (randoms 40000)))
