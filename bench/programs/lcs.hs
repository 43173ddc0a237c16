-- lcs: the length of a longest common subsequence of two pseudo-random strings of 1,200
-- letters of four, by the rows of the table: each row a scan with a partial application over
-- the previous row zipped with the first string, the rows folded along the second.
import Prelude hiding (scanl)

rand :: Int -> Int
rand x = ((x * 75) + 74) `rem` 65537

letter :: Int -> Int
letter x = (x `quot` 7) `rem` 4

letters :: Int -> Int -> [Int]
letters n seed = map letter (take n (iterate rand seed))

scanl :: (b -> a -> b) -> b -> [a] -> [b]
scanl f z xs = z : (case xs of
  [] -> []
  (x : rest) -> scanl f (f z x) rest)

cell :: Int -> Int -> (Int, Int, Int) -> Int
cell y left t = case t of
  (x, diag, up) -> case x == y of
    True -> diag + 1
    False -> max left up

nextRow :: [Int] -> Int -> [Int] -> [Int]
nextRow xs y prev = scanl (cell y) 0 (zip3 xs prev (tail prev))

rows :: [Int] -> [Int] -> [Int] -> Int
rows xs prev ys = case ys of
  [] -> last prev
  (y : rest) -> forced xs (nextRow xs y prev) rest

forced :: [Int] -> [Int] -> [Int] -> Int
forced xs row rest = case last row < 0 of
  True -> 0
  False -> rows xs row rest

lcs :: [Int] -> [Int] -> Int
lcs xs ys = rows xs (replicate (length xs + 1) 0) ys

main :: IO ()
main = print (lcs (letters 1200 1) (letters 1200 2))
