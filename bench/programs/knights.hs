-- knights: a knight's tour by Warnsdorff's rule (go to the square with the fewest onward
-- moves, the first of equals) from every square of a 7 x 7 board; the squares are pairs,
-- the moves mapped, filtered and counted with partial applications; the sum over the
-- starting squares of the tour's length and of where it ends.

inside :: Int -> Int -> Bool
inside n x = case x < 0 of
  True -> False
  False -> x < n

onBoard :: Int -> (Int, Int) -> Bool
onBoard n p = case p of
  (r, c) -> case inside n r of
    True -> inside n c
    False -> False

samePos :: (Int, Int) -> (Int, Int) -> Bool
samePos p q = case p of
  (r, c) -> case q of
    (s, d) -> case r == s of
      True -> c == d
      False -> False

free :: [(Int, Int)] -> (Int, Int) -> Bool
free visited p = not (any (samePos p) visited)

jump :: (Int, Int) -> (Int, Int) -> (Int, Int)
jump p d = case p of
  (r, c) -> case d of
    (dr, dc) -> (r + dr, c + dc)

deltas :: [(Int, Int)]
deltas = [(1, 2), (2, 1), (2, -1), (1, -2), (-1, -2), (-2, -1), (-2, 1), (-1, 2)]

onward :: Int -> [(Int, Int)] -> (Int, Int) -> [(Int, Int)]
onward n visited p = filter (free visited) (filter (onBoard n) (map (jump p) deltas))

degree :: Int -> [(Int, Int)] -> (Int, Int) -> Int
degree n visited p = length (onward n visited p)

fewer :: ((Int, Int) -> Int) -> (Int, Int) -> (Int, Int) -> (Int, Int)
fewer f best q = case f q < f best of
  True -> q
  False -> best

choose :: ((Int, Int) -> Int) -> [(Int, Int)] -> [(Int, Int)]
choose f ps = case ps of
  [] -> []
  (p : rest) -> [foldl (fewer f) p rest]

tour :: Int -> [(Int, Int)] -> (Int, Int) -> Int -> Int
tour n visited p k = case choose (degree n (p : visited)) (onward n (p : visited) p) of
  [] -> case p of
    (r, c) -> (k * 100) + ((r * 10) + c)
  (q : _) -> tour n (p : visited) q (k + 1)

squares :: Int -> [(Int, Int)]
squares n = concatMap (row n) [0 .. n - 1]

row :: Int -> Int -> [(Int, Int)]
row n r = map (pair r) [0 .. n - 1]

pair :: Int -> Int -> (Int, Int)
pair a b = (a, b)

start :: Int -> (Int, Int) -> Int
start n p = tour n [] p 1

-- An Int accumulator computed at each step, as Zelk's prelude sums.
sumInts :: Int -> [Int] -> Int
sumInts acc xs = case xs of
  [] -> acc
  (x : rest) -> let a = acc + x in a `seq` sumInts a rest

main :: IO ()
main = print (sumInts 0 (map (start 7) (squares 7)))
